// What every subcommand of marrowleaf-cli shares in front of the user: the
// exit codes, the help it prints and how it reports a wrong command line.
// Messages are UTF-8 Chinese; option names stay as they are typed.
#ifndef MARROWLEAF_CLI_USAGE_H_
#define MARROWLEAF_CLI_USAGE_H_

#include <optional>
#include <string_view>

namespace marrowleaf::cli {

enum ExitCode : int {
  kExitDone = 0,         // finished (check: the rule would download)
  kExitNothingDone = 1,  // nothing usable came of it (no novel, no rule, ...)
  kExitUsage = 2,        // a wrong command line or a file that is not a rule file
  kExitSomeFailed = 3,   // some chapters failed, or the run was stopped
};

// A subcommand's words: `name` starts its messages ("marrowleaf-cli",
// "marrowleaf-cli check"), `usage` is its 用法 lines, `help` what --help
// prints below them (a line "{fetch-options}" in it stands for the fetch
// options' help).
struct CommandText {
  std::string_view name;
  std::string_view usage;
  std::string_view help;
};

// "NAME: MESSAGE" on stderr.
void PrintError(std::string_view name, std::string_view message);

// "NAME: MESSAGE" and the usage on stderr. Returns kExitUsage.
int UsageError(const CommandText& command, std::string_view message);

// The usage and the help on stdout. Returns kExitDone.
int PrintHelp(const CommandText& command);

struct FetchOptions;

// Reads argv[*i] when it is a fetch option or -h/--help of `command`:
// -1 when read (*i past its value), an exit code to end with (help shown,
// or a bad value), or nullopt when it is none of these.
std::optional<int> ReadSharedOption(int argc, char** argv, int* i, const CommandText& command,
                                    FetchOptions* fetch);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_USAGE_H_
