// The built marrowleaf-cli as a child process of a test: started with its
// stdout and stderr going into files of a scratch folder, then waited for.
// Header only: MARROWLEAF_CLI_PATH is defined for the test programs.
#ifndef MARROWLEAF_TESTS_SUPPORT_CLI_PROCESS_H_
#define MARROWLEAF_TESTS_SUPPORT_CLI_PROCESS_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

namespace marrowleaf::test {

struct CliRun {
  int code = -1;  // -1 when killed
  std::string out, err;
};

// Starts the program with `args`, stdout and stderr into scratch/cli.out
// and scratch/cli.err.
inline pid_t StartCli(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  std::filesystem::path out = scratch / "cli.out", err = scratch / "cli.err";
  // Built before the fork: the child of a process with threads must not
  // allocate before exec, or it may wait forever on a lock held at the fork.
  std::vector<char*> argv = {const_cast<char*>(MARROWLEAF_CLI_PATH)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// Waits for a child StartCli started and reads what it wrote.
inline CliRun FinishCli(pid_t child, const std::filesystem::path& scratch) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(scratch / "cli.out"),
          ReadBytes(scratch / "cli.err")};
}

inline CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  return FinishCli(StartCli(args, scratch), scratch);
}

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_TESTS_SUPPORT_CLI_PROCESS_H_
