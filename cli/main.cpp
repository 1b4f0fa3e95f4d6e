// marrowleaf-cli: downloads the novel a rule file describes, without a
// window, and the subcommands around it (check, infer, update, shelf).
// Progress goes to stderr, the output file's path to stdout.
#include <curl/curl.h>
#include <malloc.h>

#include <cstdio>
#include <string_view>

#include "cli/stop_signal.h"
#include "cli/subcommands.h"

int main(int argc, char** argv) {
  using namespace marrowleaf::cli;
  // Blocks of 256 KB and more (page texts, the trees of big pages) are
  // taken from the system and given back when freed. Left to itself, the C
  // library raises that limit to the size of the biggest block freed so
  // far, and then keeps up to twice as much freed memory for the rest of the
  // run: `infer` of a 5 MB page held 3 MB more at its top that way.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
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
