// marrowleaf-cli infer: finds a rule for a catalog address and writes it as
// an ordinary rule file. The file's path goes to stdout; the confidence and
// the check's summary to stderr.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "cli/subcommands.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "download/output_file.h"
#include "download/page_fetcher.h"
#include "rules/rule_files.h"
#include "rules/rule_infer.h"
#include "text/gbk.h"

namespace marrowleaf::cli {

namespace {

// Infers a rule from a catalog address with InferRule, prints its confidence, fields and check
// summary on stderr, and writes it as a new rule file that never replaces an existing one.
// ParseInferArguments validates the command line first, and the returned code tells
// RunInferCommand whether to go on. The file goes to the -o path, or else WriteBookRuleFile picks
// a name from the book title, stepping through numbered names while they are taken. Only the
// written path goes to stdout, so a caller can capture it.
constexpr CommandText kInferText = {
    "marrowleaf-cli infer",
    "用法：marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL\n",
    "在网址 URL 的目录页上找出章节列表，获取第一章和中间一章，得出规则的七栏，\n"
    "检查这个规则，写成规则文件（GBK，通常的格式）。\n"
    "\n"
    "      --title TEXT  第一章在网页上显示的标题（列表不好与别的区分时作提示）\n"
    "  -o RULEFILE       规则写到哪里（从不替换已有的文件）；\n"
    "                    默认：当前文件夹中以书名命名的新文件\n"
    "\n"
    "规则文件的路径最后写在标准输出上；可信度（0-1）和检查的摘要写到标准错误。\n"
    "退出码：0 已写出检查过的规则；1 找不到可用的规则（什么也没写）；2 用法错误。\n"};

// Tries of another name when the book's rule file name is taken.
constexpr int kMaxNameTries = 1000;

struct InferArguments {
  std::string title;
  std::string url;
  std::filesystem::path output;
};

// Returns -1 when the command should go on, or an exit code (help or usage error) to return at
// once.
int ParseInferArguments(int argc, char** argv, InferArguments* arguments) {
  bool have_url = false, options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    // TakeOptionValue is given &i, so a value held in the next argument is skipped over, and
    // has_value tells a missing value apart.
    auto take_value = [&](std::string_view name) {
      return TakeOptionValue(argc, argv, &i, name, &value, &has_value);
    };
    if (options_done || arg.empty() || arg[0] != '-') {
      if (have_url) return UsageError(kInferText, "给出了不止一个地址");
      arguments->url = std::string(arg);
      have_url = true;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      return PrintHelp(kInferText);
    } else if (take_value("--title")) {
      if (!has_value || value.empty()) return UsageError(kInferText, "--title 需要一个标题");
      arguments->title = std::string(value);
    } else if (take_value("-o") || take_value("--output")) {
      if (!has_value || value.empty()) return UsageError(kInferText, "-o 需要一个规则文件名");
      arguments->output = std::string(value);
    } else {
      return UsageError(kInferText, "未知选项 " + std::string(arg));
    }
  }
  if (!have_url) return UsageError(kInferText, "没有给出目录页地址");
  std::error_code error;
  // symlink_status does not follow links, so even a dangling symlink at the -o path counts as
  // existing. The error_code overload keeps this from throwing.
  if (!arguments->output.empty() &&
      std::filesystem::symlink_status(arguments->output, error).type() !=
          std::filesystem::file_type::not_found) {
    return UsageError(kInferText, arguments->output.string() + " 已存在；不会替换它");
  }
  // Checked because the title is converted from UTF-8 to GBK before use as the hint.
  if (!IsWellFormedUtf8(arguments->title)) {
    return UsageError(kInferText, "--title 不是 UTF-8 文本");
  }
  return -1;
}

void PrintSummary(const InferResult& result) {
  const RuleReport& report = result.report;
  std::fprintf(stderr, "可信度 %.2f（目录 %.2f，章节 %.2f）\n", result.confidence,
               result.catalog_confidence, result.chapter_confidence);
  // Starts at 1, so the field with index 0 is not printed here.
  for (int f = 1; f < kRuleFieldCount; ++f) {
    RuleField field = static_cast<RuleField>(f);
    // Padding every label to 8 columns lines up the values after the labels.
    std::string label = PadColumns(RuleFieldLabel(field), 8);
    std::fprintf(stderr, "  %s %s\n", Utf8ForTerminal(label).c_str(),
                 ForTerminal(result.rule.Field(field)).c_str());
  }
  for (const RuleSetting& setting : result.rule.settings) {
    std::string label = PadColumns(GbkToUtf8(setting.key), 8);
    std::fprintf(stderr, "  %s %s\n", Utf8ForTerminal(label).c_str(), ForTerminal(setting.value).c_str());
  }
  // report.matches is printed as the chapter count, followed by the first and last link addresses
  // when the check found any.
  std::fprintf(stderr, "检查：%d 章", report.matches);
  if (!report.first_addresses.empty()) {
    std::fprintf(stderr, "，第一章 %s", ForTerminal(report.first_addresses.front()).c_str());
  }
  if (!report.last_addresses.empty()) {
    std::fprintf(stderr, "，最后一章 %s", ForTerminal(report.last_addresses.back()).c_str());
  }
  std::fprintf(stderr, "\n");
  for (const ChapterCheck& chapter : report.chapters) {
    std::fprintf(stderr, "  第 %d 章：%s（正文 %d 个字符）\n", chapter.number,
                 ForTerminal(chapter.title).c_str(), chapter.text_characters);
  }
  for (const RuleProblem& problem : report.problems) {
    std::fprintf(stderr, "  %s：%s\n", problem.fatal ? "错误" : "警告",
                 Utf8ForTerminal(problem.message).c_str());
  }
  for (const std::string& note : result.notes) {
    std::fprintf(stderr, "  说明：%s\n", Utf8ForTerminal(note).c_str());
  }
}

// Writes the rule into the current folder under the book's name ("书名_规则.txt",
// then "书名_规则_2.txt" and on while a name is taken). Returns the path, or
// an empty one with *error saying why.
std::filesystem::path WriteBookRuleFile(const InferResult& result, std::string* error) {
  constexpr std::string_view kExtension = ".txt";
  // The name is cut to leave room for the longest suffix tried.
  // The book's own name (og:novel:book_name or the heading) when the page
  // gives one, else the catalog's title.
  const std::string& book = result.report.book_title.empty() ? result.report.catalog_title
                                                             : result.report.book_title;
  // Example: if OutputFileName returns "某书_规则_1000.txt", the cut at the last "_规则_" gives the stem
  // "某书_规则". Tries then run "某书_规则.txt", "某书_规则_2.txt", and so on up to "_1000". If the marker is
  // absent, rfind gives npos and the whole name is kept before "_规则" is appended.
  std::string name = OutputFileName(book, result.rule.CatalogAddress,
                                    "_规则_" + std::to_string(kMaxNameTries) + ".txt");
  std::string stem = name.substr(0, name.rfind("_规则_")) + "_规则";
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::filesystem::path path =
        stem + (n == 1 ? "" : "_" + std::to_string(n)) + std::string(kExtension);
    bool exists = false;
    // A name already taken sets exists and moves on to the next number. Any other write failure
    // stops at once with *error as WriteNewRuleFile left it.
    if (WriteNewRuleFile(result.rule, path, error, &exists)) return path;
    if (!exists) return {};
  }
  *error = "当前文件夹中以 " + stem + " 开头的规则文件名都已被占用";
  return {};
}

}  // namespace

int RunInferCommand(int argc, char** argv) {
  InferArguments arguments;
  // The declared code is scoped to this if statement, and only non-negative codes end the command.
  if (int code = ParseInferArguments(argc, argv, &arguments); code >= 0) return code;
  InferOptions options;
  options.title_hint = Utf8ToGbk(arguments.title);
  WebPageFetcher fetcher({.describe_charset = true});
  InferResult result = InferRule(arguments.url, fetcher, options);
  // On failure nothing is written, and the notes are printed before the failure reason.
  if (!result.ok) {
    for (const std::string& note : result.notes) {
      std::fprintf(stderr, "说明：%s\n", Utf8ForTerminal(note).c_str());
    }
    std::fprintf(stderr, "无法识别：%s\n", Utf8ForTerminal(result.failure).c_str());
    return kExitNothingDone;
  }
  PrintSummary(result);
  std::string write_error;
  std::filesystem::path written;
  if (!arguments.output.empty()) {
    // An -o path was already checked not to exist during parsing, so no numbered fallback is tried
    // here.
    if (WriteNewRuleFile(result.rule, arguments.output, &write_error)) written = arguments.output;
  } else {
    written = WriteBookRuleFile(result, &write_error);
  }
  if (written.empty()) {
    std::fprintf(stderr, "无法写出规则：%s\n", Utf8ForTerminal(write_error).c_str());
    return kExitNothingDone;
  }
  std::error_code error;
  // If the absolute path cannot be formed, the path as written is shown instead.
  std::filesystem::path shown = std::filesystem::absolute(written, error);
  if (error) shown = written;
  std::fprintf(stderr, "规则已写入 %s\n", shown.c_str());
  // Only this line goes to stdout, holding the path and nothing else.
  std::printf("%s\n", shown.c_str());
  return kExitDone;
}

}  // namespace marrowleaf::cli
