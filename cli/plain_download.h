// The plain download (marrowleaf-cli RULEFILE): the whole novel a rule
// describes, recorded on the bookshelf, its progress on the terminal.
#ifndef MARROWLEAF_CLI_PLAIN_DOWNLOAD_H_
#define MARROWLEAF_CLI_PLAIN_DOWNLOAD_H_

#include <string>

#include "cli/shelf_choice.h"
#include "download/output_format.h"
#include "download/worker.h"

namespace marrowleaf::cli {

// Downloads the novel `fields` describe, recorded into the chosen shelf,
// `delay_ms` between requests to the site. Prints the progress, the failure
// list, the shelf's trouble and the final status (once; when stopped, with
// the command that goes on) on stderr.
WorkerResult PlainDownload(RuleFieldSource& fields, const WorkerOptions& options,
                           OutputFormat format, const ShelfChoice& choice, int delay_ms);

// The exit code of a finished download.
int DownloadExitCode(WorkerResult::Outcome outcome);

// The last line of a download or update: its status (GBK), and when it was
// stopped with the novel on the shelf, how to go on.
void PrintFinalStatus(const std::string& status, const std::string& resume_command);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_PLAIN_DOWNLOAD_H_
