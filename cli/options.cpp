/*
 * Parses the fetch options that the download and update share, from one table. Each
 * FetchOptionSpec row holds an option's name, range, target field, help text and error wording, so
 * the parser, the help and the usage messages all read the same limits. A command's own parser
 * calls ReadFetchOption on each argument before trying its own options. A value it reads is stored
 * as a set optional in FetchOptions, and ApplyTo later copies only the set ones onto
 * WorkerOptions.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "download/polite_fetcher.h"

namespace marrowleaf::cli {

namespace {

struct FetchOptionSpec {
  std::string_view name;
  std::string_view value_name;  // as the help writes the value
  int low;
  int high;
  // Pointer to member: ReadFetchOption stores the parsed number through options->*field, so adding
  // an option needs only a new row here and a field in FetchOptions.
  std::optional<int> FetchOptions::*field;
  std::string_view unit;  // how a usage error names the number
  std::string_view help;  // "{range}" stands for "low-high"
};

// The limits are the ones the fetcher honours: a pause longer than the
// fetcher's longest would silently be cut short.
constexpr FetchOptionSpec kFetchOptionSpecs[] = {
    {"--delay", "MS", 0, static_cast<int>(PoliteFetcher::kMaxDelay.count()),
     &FetchOptions::delay_ms, "毫秒数",
     "对同一网站两次请求的最短间隔，毫秒（{range}，默认 0），\n"
     "不论同时运行多少；随机加长至多 25%；429 或 503 时加倍"},
    {"--parallel", "N", 1, kMaxParallel, &FetchOptions::parallel, "整数",
     "同时获取的章节页数（{range}，默认 1）；\n条目仍按章节顺序写入"},
    {"--retries", "N", 0, 100, &FetchOptions::retries, "整数",
     "传输失败或 HTTP 429/5xx 后再试几次\n（{range}，默认 2；0 为不再试）"},
    {"--timeout", "SECONDS", 1, 86400, &FetchOptions::timeout_seconds, "秒数",
     "每次获取的超时，秒（{range}，默认 30）"},
    {"--max-page-mb", "N", 1, 4096, &FetchOptions::max_page_mb, "整数（MiB）",
     "大于 N MiB 的网页算失败（{range}，默认 64）"},
};

constexpr size_t kHelpColumn = 23;  // where the descriptions start

}  // namespace

std::string FetchOptionsHelp() {
  std::string help;
  for (const FetchOptionSpec& entry : kFetchOptionSpecs) {
    std::string head = "      " + std::string(entry.name) + " " + std::string(entry.value_name);
    // Pads the name to column 23, or to one space past a longer name; e.g. "      --delay MS" is
    // 16 characters and gets 7 spaces.
    head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
    std::string text = std::string(entry.help);
    // Each help text must contain "{range}" for this replace to have a position; --retries becomes
    // "0-100".
    text.replace(text.find("{range}"), 7,
                 std::to_string(entry.low) + "-" + std::to_string(entry.high));
    // A second line of the description is indented like the first.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      // The search resumes at at + 1, the first inserted space, so the padding is skipped and only
      // later newlines are indented.
      text.insert(at + 1, std::string(kHelpColumn, ' '));
    }
    help += head + text + "\n";
  }
  return help;
}

bool TakeOptionValue(int argc, char** argv, int* i, std::string_view name,
                     std::string_view* value, bool* has_value) {
  std::string_view arg = argv[*i];
  // The "--name=value" form; the size and '=' checks keep "--delayx" from matching "--delay", and
  // "--delay=" gives an empty value with has_value true.
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
      arg[name.size()] == '=') {
    *value = arg.substr(name.size() + 1);
    *has_value = true;
    return true;
  }
  // The bare name as the last argument still returns true with has_value false, so the caller
  // reports a missing value rather than an unknown option.
  if (arg != name) return false;
  if (*i + 1 < argc) {
    *value = argv[++*i];
    *has_value = true;
  }
  return true;
}

bool ParseCount(std::string_view text, int low, int high, int* value) {
  int parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The end check rejects trailing text such as "5ms"; from_chars also rejects an empty text, a
  // leading '+', whitespace and numbers beyond int.
  if (error != std::errc() || end != text.data() + text.size() || parsed < low ||
      parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

void FetchOptions::ApplyTo(WorkerOptions* options) const {
  if (parallel) options->parallel = *parallel;
  if (retries) options->retries = *retries;
  if (timeout_seconds) options->timeoutSeconds = *timeout_seconds;
  // MiB to bytes: 64 << 20 is 67108864. The cast to size_t comes first because 4096 << 20 would
  // overflow a 32-bit int.
  if (max_page_mb) options->maxPageBytes = static_cast<std::size_t>(*max_page_mb) << 20;
}

OptionRead ReadFetchOption(int argc, char** argv, int* i, FetchOptions* options,
                           std::string* error) {
  for (const FetchOptionSpec& entry : kFetchOptionSpecs) {
    std::string_view value;
    bool has_value = false;
    if (!TakeOptionValue(argc, argv, i, entry.name, &value, &has_value)) continue;
    int number = 0;
    // A bare option with no value and a value outside the row's range both get the same message
    // naming the range.
    if (!has_value || !ParseCount(value, entry.low, entry.high, &number)) {
      *error = std::string(entry.name) + " 需要 " + std::to_string(entry.low) + " 到 " +
               std::to_string(entry.high) + " 之间的" + std::string(entry.unit);
      return OptionRead::kBad;
    }
    options->*entry.field = number;
    return OptionRead::kRead;
  }
  return OptionRead::kNotThis;
}

}  // namespace marrowleaf::cli
