// The entry points of marrowleaf-cli's subcommands. Each takes the
// subcommand's own arguments (argv[0] is its name, or the program's for the
// plain download), prints what it has to say and returns the exit code
// (cli/usage.h).
#ifndef MARROWLEAF_CLI_SUBCOMMANDS_H_
#define MARROWLEAF_CLI_SUBCOMMANDS_H_

namespace marrowleaf::cli {

// marrowleaf-cli [options] RULEFILE
int RunDownloadCommand(int argc, char** argv);

// marrowleaf-cli check [--chapter K] [--json] RULEFILE
int RunCheckCommand(int argc, char** argv);

// marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL
int RunInferCommand(int argc, char** argv);

// marrowleaf-cli update [RULEFILE | OUTPUT-FILE | --all [--jobs N]] [options]
int RunUpdateCommand(int argc, char** argv);

// marrowleaf-cli shelf [--failed NOVEL | --remove NOVEL | --check]
int RunShelfCommand(int argc, char** argv);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_SUBCOMMANDS_H_
