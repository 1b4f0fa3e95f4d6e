// Reading the command line's options, shared by the download and the
// subcommands, and the fetch options that the download and update share
// (one table: each option's name, range and message live in one place).
#ifndef MARROWLEAF_CLI_OPTIONS_H_
#define MARROWLEAF_CLI_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "download/worker.h"

namespace marrowleaf::cli {

// Whether argv[*i] is the option `name` with a value, written "--name=value"
// or "--name value". On true, *has_value says whether a value was there and
// *value is it; *i moves past a value given as the next argument.
bool TakeOptionValue(int argc, char** argv, int* i, std::string_view name,
                     std::string_view* value, bool* has_value);

// A whole number from `low` to `high` written in `text`, into *value; false
// (and *value unchanged) for anything else.
bool ParseCount(std::string_view text, int low, int high, int* value);

// --delay, --parallel, --retries, --timeout and --max-page-mb; unset when
// not given (the caller's default, or the novel's remembered setting).
struct FetchOptions {
  std::optional<int> delay_ms;
  std::optional<int> parallel;
  std::optional<int> retries;
  std::optional<int> timeout_seconds;
  std::optional<int> max_page_mb;

  // The given ones written over `options` (delay_ms has no place there).
  void ApplyTo(WorkerOptions* options) const;
};

enum class OptionRead {
  kNotThis,  // argv[*i] is none of these options
  kRead,     // read into *options; *i is past its value
  kBad,      // a missing or out-of-range value; *error says so (UTF-8)
};

// Reads argv[*i] when it is one of the fetch options.
OptionRead ReadFetchOption(int argc, char** argv, int* i, FetchOptions* options,
                           std::string* error);

// The help lines of the fetch options (UTF-8), for a command's --help.
std::string FetchOptionsHelp();

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_OPTIONS_H_
