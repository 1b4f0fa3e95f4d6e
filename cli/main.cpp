// marrowleaf-cli: downloads the novel a rule file describes, without a
// window, and the subcommands around it (check, infer, update, shelf).
// Progress goes to stderr, the output file's path to stdout.
#include <curl/curl.h>

#include <cstdio>
#include <string_view>

#include "cli/stop_signal.h"
#include "cli/subcommands.h"
#include "text/process_memory.h"

int main(int argc, char** argv) {
  using namespace marrowleaf::cli;
  marrowleaf::ReturnLargeBlocksWhenFreed();
  InstallStopSignals();
  curl_global_init(CURL_GLOBAL_ALL);
  std::string_view command = argc >= 2 ? argv[1] : "";
  int code = 0;
  if (command == "check") {
    code = RunCheckCommand(argc - 1, argv + 1);
  } else if (command == "infer") {
    code = RunInferCommand(argc - 1, argv + 1);
  } else if (command == "update") {
    code = RunUpdateCommand(argc - 1, argv + 1);
  } else if (command == "shelf") {
    code = RunShelfCommand(argc - 1, argv + 1);
  } else {
    code = RunDownloadCommand(argc, argv);
  }
  // Stopped by a signal: the chapter in hand was finished first.
  if (int signal_number = StopSignal(); signal_number != 0) code = 128 + signal_number;
  std::fflush(stdout);
  curl_global_cleanup();
  return code;
}
