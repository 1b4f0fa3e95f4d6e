/*
 * Writes a subcommand's error and help texts and reads the options every subcommand shares.
 * Errors, and the usage shown after them, go to stderr; help goes to stdout.
 */
#include "cli/usage.h"

#include <cstdio>
#include <string>

#include "cli/options.h"

namespace marrowleaf::cli {

namespace {

void Write(std::FILE* stream, std::string_view text) {
  // fwrite is given the view's size, so the text needs no terminating null.
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void PrintError(std::string_view name, std::string_view message) {
  Write(stderr, name);
  Write(stderr, ": ");
  Write(stderr, message);
  Write(stderr, "\n");
}

int UsageError(const CommandText& command, std::string_view message) {
  PrintError(command.name, message);
  Write(stderr, command.usage);
  return kExitUsage;
}

int PrintHelp(const CommandText& command) {
  Write(stdout, command.usage);
  Write(stdout, "\n");
  // "{fetch-options}" stands for the fetch options' lines.
  std::string help(command.help);
  constexpr std::string_view kFetchOptions = "{fetch-options}\n";
  // Only the first "{fetch-options}" line is replaced, along with its newline; help without one is
  // printed as written.
  if (size_t at = help.find(kFetchOptions); at != std::string::npos) {
    help.replace(at, kFetchOptions.size(), FetchOptionsHelp());
  }
  Write(stdout, help);
  return kExitDone;
}

std::optional<int> ReadSharedOption(int argc, char** argv, int* i, const CommandText& command,
                                    FetchOptions* fetch) {
  std::string error;
  OptionRead read = ReadFetchOption(argc, argv, i, fetch, &error);
  if (read == OptionRead::kBad) return UsageError(command, error);
  // A fetch option takes precedence over -h, and -1 tells the caller to keep reading.
  if (read == OptionRead::kRead) return -1;
  std::string_view arg = argv[*i];
  if (arg == "-h" || arg == "--help") return PrintHelp(command);
  return std::nullopt;
}

}  // namespace marrowleaf::cli
