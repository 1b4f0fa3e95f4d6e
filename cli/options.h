// Reading the command line's options, shared by the download and the
// subcommands.
#ifndef MARROWLEAF_CLI_OPTIONS_H_
#define MARROWLEAF_CLI_OPTIONS_H_

#include <string_view>

#include "download/polite_fetcher.h"

namespace marrowleaf::cli {

// The longest pause --delay may ask for: the most the fetcher honours.
constexpr int kMaxDelayMs = static_cast<int>(PoliteFetcher::kMaxDelay.count());

// Whether argv[*i] is the option `name` with a value, written "--name=value"
// or "--name value". On true, *has_value says whether a value was there and
// *value is it; *i moves past a value given as the next argument.
bool TakeOptionValue(int argc, char** argv, int* i, std::string_view name,
                     std::string_view* value, bool* has_value);

// A whole number from `low` to `high` written in `text`, into *value; false
// (and *value unchanged) for anything else.
bool ParseCount(std::string_view text, int low, int high, int* value);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_OPTIONS_H_
