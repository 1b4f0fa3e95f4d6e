// Subcommands of marrowleaf-cli and the bookshelf pieces of its download:
// the rule workbench (check, infer), the plain download that
// records into the shelf, and the `update` and `shelf` subcommands. main.cpp
// parses the download's own options and dispatches here.
#ifndef MARROWLEAF_CLI_COMMANDS_H_
#define MARROWLEAF_CLI_COMMANDS_H_

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/output_format.h"
#include "download/worker.h"
#include "shelf/bookshelf.h"

namespace marrowleaf::cli {

// Where the shelf is, chosen by --bookshelf FILE / --no-bookshelf.
struct ShelfChoice {
  bool enabled = true;
  std::filesystem::path file;  // empty: Bookshelf::DefaultPath()
};

// The flag that ends a download or update after the chapter in hand (set it
// from a SIGINT handler: it is lock-free). Downloads and updates started here
// watch it.
std::atomic<bool>* StopFlag();

// Opens the chosen shelf; notices (moved aside, unusable) go to stderr.
// Null when the shelf is off or cannot be used.
std::unique_ptr<Bookshelf> OpenShelf(const ShelfChoice& choice);

// Forwards everything to another sink and keeps the chapters that failed.
class FailureList : public StatusSink {
 public:
  explicit FailureList(StatusSink& inner) : inner_(inner) {}
  void SetStatus(const std::string& text) override { inner_.SetStatus(text); }
  void OnCatalogFetch(const std::string& address) override { inner_.OnCatalogFetch(address); }
  void OnCatalog(int chapters) override { inner_.OnCatalog(chapters); }
  void OnRetry(const std::string& address, int next_try, int tries,
               const PageFailure& failure) override {
    inner_.OnRetry(address, next_try, tries, failure);
  }
  void OnChapter(const ChapterProgress& progress) override;

  const std::vector<ChapterProgress>& failed() const { return failed_; }
  // Prints them on stderr: number, address and reason, at most 20, then how
  // many more.
  void Print() const;

 private:
  StatusSink& inner_;
  std::vector<ChapterProgress> failed_;
};

// The shell command that resumes or updates `output_file` (with the shelf's
// --bookshelf when it is not the default one).
std::string ResumeCommand(const std::filesystem::path& output_file, const ShelfChoice& choice);

// A plain download recorded into the chosen shelf, `delay_ms` between
// requests. end_line ends the progress line before anything else is printed.
// Prints the failure list, the shelf's trouble and (when stopped) how to go
// on, on stderr.
WorkerResult PlainDownload(RuleFieldSource& fields, StatusSink& status,
                           const WorkerOptions& options, OutputFormat format,
                           const ShelfChoice& choice, int delay_ms,
                           const std::function<void()>& end_line);

// marrowleaf-cli check [--chapter K] [--json] RULEFILE
int CheckCommand(int argc, char** argv);

// marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL
int InferCommand(int argc, char** argv);

// `marrowleaf-cli update ...` and `marrowleaf-cli shelf ...`; argv[0] is the
// subcommand's name. Return the exit code.
int RunUpdateCommand(int argc, char** argv, StatusSink& status,
                     const std::function<void()>& end_line);
int RunShelfCommand(int argc, char** argv);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_COMMANDS_H_
