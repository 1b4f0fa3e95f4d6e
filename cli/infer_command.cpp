// marrowleaf-cli infer: finds a rule for a catalog address and writes it as
// an ordinary rule file. The file's path goes to stdout; the confidence and
// the check's summary to stderr.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "download/page_fetcher.h"
#include "rules/rule_files.h"
#include "rules/rule_infer.h"
#include "text/gbk.h"

namespace marrowleaf::cli {

namespace {

constexpr std::string_view kInferUsage =
    "usage: marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL\n";

constexpr std::string_view kInferHelp =
    "Finds the chapter list on the catalog page at URL, fetches the first and a\n"
    "middle chapter, builds the seven rule fields, checks the rule and writes it\n"
    "as a rule file (GBK, the usual format).\n"
    "\n"
    "      --title TEXT  the first chapter's title as the page shows it (a hint\n"
    "                    when the list is hard to tell from others)\n"
    "  -o RULEFILE       where to write the rule (never replaces a file);\n"
    "                    default: a new file in the rule folder\n"
    "\n"
    "The path of the rule file is printed last on stdout; the confidence (0-1)\n"
    "and the check's summary go to stderr.\n"
    "Exit status: 0 a checked rule was written, 1 no usable rule was found\n"
    "(nothing written), 2 usage error.\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "marrowleaf-cli infer: %s\n%.*s", message.c_str(),
               static_cast<int>(kInferUsage.size()), kInferUsage.data());
  return 2;
}

std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string Shown(std::string_view gbk) { return Printable(GbkToUtf8(gbk)); }

// Writes a new file; an existing one is never replaced.
bool WriteNewFile(const std::filesystem::path& path, const std::string& bytes,
                  std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + path.string() + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

void PrintSummary(const InferResult& result) {
  const RuleReport& report = result.report;
  std::fprintf(stderr, "confidence %.2f (catalog %.2f, chapters %.2f)\n", result.confidence,
               result.catalog_confidence, result.chapter_confidence);
  for (int f = 1; f < kRuleFieldCount; ++f) {
    RuleField field = static_cast<RuleField>(f);
    std::fprintf(stderr, "  %-12s %s\n", std::string(RuleFieldName(field)).c_str(),
                 Shown(result.rule.Field(field)).c_str());
  }
  std::fprintf(stderr, "check: %d chapters", report.matches);
  if (!report.first_addresses.empty()) {
    std::fprintf(stderr, ", first %s", Shown(report.first_addresses.front()).c_str());
  }
  if (!report.last_addresses.empty()) {
    std::fprintf(stderr, ", last %s", Shown(report.last_addresses.back()).c_str());
  }
  std::fprintf(stderr, "\n");
  for (const ChapterCheck& chapter : report.chapters) {
    std::fprintf(stderr, "  chapter %d: %s (%d characters of text)\n", chapter.number,
                 Shown(chapter.title).c_str(), chapter.text_characters);
  }
  for (const RuleProblem& problem : report.problems) {
    std::fprintf(stderr, "  %s: %s\n", problem.fatal ? "error" : "warning",
                 problem.message.c_str());
  }
  for (const std::string& note : result.notes) std::fprintf(stderr, "  note: %s\n", note.c_str());
}

}  // namespace

int InferCommand(int argc, char** argv) {
  std::string title, url;
  std::filesystem::path output;
  bool have_url = false, have_output = false, options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value_of = [&](std::string_view name, std::string_view* value) {
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        *value = arg.substr(name.size() + 1);
        return 1;
      }
      if (arg != name) return 0;
      if (i + 1 >= argc) return -1;
      *value = argv[++i];
      return 1;
    };
    std::string_view value;
    int taken = 0;
    if (options_done || arg.empty() || arg[0] != '-') {
      if (have_url) return Usage("more than one address given");
      url = std::string(arg);
      have_url = true;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%.*s\n%.*s", static_cast<int>(kInferUsage.size()), kInferUsage.data(),
                  static_cast<int>(kInferHelp.size()), kInferHelp.data());
      return 0;
    } else if ((taken = value_of("--title", &value)) != 0) {
      if (taken < 0 || value.empty()) return Usage("--title needs a title");
      title = std::string(value);
    } else if ((taken = value_of("-o", &value)) != 0 || (taken = value_of("--output", &value)) != 0) {
      if (taken < 0 || value.empty()) return Usage("-o needs a rule file name");
      output = std::string(value);
      have_output = true;
    } else {
      return Usage("unknown option " + std::string(arg));
    }
  }
  if (!have_url) return Usage("no catalog address given");
  std::error_code error;
  if (have_output && std::filesystem::symlink_status(output, error).type() !=
                         std::filesystem::file_type::not_found) {
    return Usage(output.string() + " exists; it is not replaced");
  }
  if (!title.empty() && !IsWellFormedUtf8(title)) return Usage("--title is not UTF-8 text");

  InferOptions options;
  options.title_hint = Utf8ToGbk(title);
  WebPageFetcher fetcher({.describe_charset = true});
  InferResult result = InferRule(url, fetcher, options);
  if (!result.ok) {
    for (const std::string& note : result.notes) {
      std::fprintf(stderr, "note: %s\n", note.c_str());
    }
    std::fprintf(stderr, "cannot infer: %s\n", result.failure.c_str());
    return 1;
  }
  PrintSummary(result);
  std::string write_error;
  std::filesystem::path written;
  if (have_output) {
    if (WriteNewFile(output, FormatRuleFile(result.rule), &write_error)) written = output;
  } else {
    written = WriteRuleFile(result.rule, RuleFolder(), &write_error);
  }
  if (written.empty()) {
    std::fprintf(stderr, "cannot infer: %s\n", write_error.c_str());
    return 1;
  }
  std::filesystem::path shown = std::filesystem::absolute(written, error);
  std::printf("%s\n", (error ? written : shown).c_str());
  return 0;
}

}  // namespace marrowleaf::cli
