// Subcommands of marrowleaf-cli beside the download itself. Each takes the
// arguments after its own name and returns the exit code.
#ifndef MARROWLEAF_CLI_COMMANDS_H_
#define MARROWLEAF_CLI_COMMANDS_H_

namespace marrowleaf::cli {

// marrowleaf-cli check [--chapter K] [--json] RULEFILE
int CheckCommand(int argc, char** argv);

// marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL
int InferCommand(int argc, char** argv);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_COMMANDS_H_
