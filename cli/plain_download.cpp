// marrowleaf-cli RULEFILE: the plain download, and its options.
#include "cli/plain_download.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/stop_signal.h"
#include "cli/subcommands.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "download/output_file.h"
#include "download/page_fetcher.h"
#include "download/polite_fetcher.h"
#include "rules/rule_files.h"
#include "shelf/update.h"

namespace marrowleaf::cli {

namespace {

constexpr CommandText kDownloadText = {
    "marrowleaf-cli",
    "用法：marrowleaf-cli [-o DIR] [--format FORMAT] [--retries N] [--timeout SECONDS]\n"
    "                     [--parallel N] [--delay MS] [--max-page-mb N]\n"
    "                     [--no-bookshelf | --bookshelf FILE] RULEFILE\n"
    "      marrowleaf-cli update [RULEFILE | OUTPUT-FILE | --all [--jobs N]] [--force] ...\n"
    "      marrowleaf-cli shelf [--failed NOVEL | --remove NOVEL | --check]\n"
    "      marrowleaf-cli check [--chapter K] [--json] RULEFILE\n"
    "      marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL\n",
    "下载规则文件 RULEFILE 所描述的小说，写入一个以目录页标题命名的文件：默认是\n"
    "GBK 文本文件，每个章节链接追加一个条目；--format 可选其他格式。\n"
    "\n"
    "  -o, --output DIR     小说文件所在的文件夹（默认：当前文件夹）\n"
    "      --format FORMAT  txt（GBK 文本，默认）、txt-utf8（同样的内容，UTF-8）\n"
    "                       或 epub（EPUB 3 电子书，下载结束时写成；其间章节暂存\n"
    "                       在旁边的隐藏文件 .NAME.epub.marrowleaf-spool 里）\n"
    "{fetch-options}\n"
    "      --no-bookshelf   不把这次下载记入书架\n"
    "      --bookshelf FILE 记入哪个书架（默认：\n"
    "                       $XDG_DATA_HOME/marrowleaf/bookshelf.sqlite3）\n"
    "  -h, --help           显示本帮助\n"
    "      --version        显示版本\n"
    "\n"
    "进度写到标准错误；最后在标准输出上写出小说文件的路径。\n"
    "退出码：0 完毕；1 目录页获取失败、没有匹配的章节链接、前几章都没有截出正文\n"
    "（或标题）或输出文件夹无法写入；\n"
    "2 用法错误或规则文件无法读取；3 有章节失败；\n"
    "被 SIGINT、SIGTERM 或 SIGHUP 停止时为 128 + 信号编号（先写完手头的章节）。\n"};

// Defaults stand for an absent option: the current folder, GBK text, no fetch overrides and the
// default shelf, enabled.
struct DownloadArguments {
  std::filesystem::path output_folder = ".";
  std::filesystem::path rule_file;
  OutputFormat format = OutputFormat::kText;
  FetchOptions fetch;
  ShelfChoice shelf;
};

// Reads one option at argv[*i]. Returns -1 when read, or the exit code to
// end with.
int ReadDownloadOption(int argc, char** argv, int* i, DownloadArguments* arguments) {
  std::string_view arg = argv[*i];
  std::string_view value;
  bool has_value = false;
  // Each call checks one option name; it fills value and has_value, and may move *i past a value
  // given as the next argument.
  auto take_value = [&](std::string_view name) {
    return TakeOptionValue(argc, argv, i, name, &value, &has_value);
  };
  std::string error;
  // Fetch options are tried first, so a bad --delay value is reported with its range rather than
  // as an unknown option.
  OptionRead fetch = ReadFetchOption(argc, argv, i, &arguments->fetch, &error);
  if (fetch == OptionRead::kBad) return UsageError(kDownloadText, error);
  if (fetch == OptionRead::kRead) return -1;
  if (arg == "-h" || arg == "--help") return PrintHelp(kDownloadText);
  if (arg == "--version") {
    std::printf("marrowleaf-cli %s\n", MARROWLEAF_VERSION);
    return kExitDone;
  }
  // Covers "-o DIR", "-o=DIR" and the --output forms; "-oDIR" matches neither name and reaches the
  // prefix branch below.
  if (take_value("-o") || take_value("--output")) {
    if (!has_value || value.empty()) return UsageError(kDownloadText, "-o 需要一个文件夹");
    arguments->output_folder = std::string(value);
  } else if (take_value("--format")) {
    std::optional<OutputFormat> format = has_value ? ParseOutputFormat(value) : std::nullopt;
    if (!format) return UsageError(kDownloadText, "--format 需要 txt、txt-utf8 或 epub");
    arguments->format = *format;
  } else if (arg == "--no-bookshelf") {
    arguments->shelf.enabled = false;
  } else if (take_value("--bookshelf")) {
    if (!has_value || value.empty()) return UsageError(kDownloadText, "--bookshelf 需要一个文件");
    arguments->shelf.file = std::string(value);
  } else if (arg.size() > 2 && arg.substr(0, 2) == "-o") {
    arguments->output_folder = std::string(arg.substr(2));
  } else {
    return UsageError(kDownloadText, "未知选项 " + std::string(arg));
  }
  return -1;
}

// Fills *arguments; returns -1 to go on, or the exit code to end with.
int ParseDownloadArguments(int argc, char** argv, DownloadArguments* arguments) {
  bool have_rule_file = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An argument is the rule file when it does not start with '-', is "-" itself, or follows
    // "--"; a second one is a usage error.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (have_rule_file) return UsageError(kDownloadText, "给出了不止一个规则文件");
      arguments->rule_file = std::string(arg);
      have_rule_file = true;
    } else if (arg == "--") {
      options_done = true;
    } else if (int code = ReadDownloadOption(argc, argv, &i, arguments); code >= 0) {
      return code;
    }
  }
  if (!have_rule_file) return UsageError(kDownloadText, "没有给出规则文件");
  return -1;
}

}  // namespace

void PrintFinalStatus(const std::string& status, const std::string& resume_command) {
  std::string line = ForTerminal(status);
  if (!resume_command.empty()) line += "；继续：" + resume_command;
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A stopped run maps to the some-failed code here; main then replaces it with 128 plus the signal
// number when a signal set the stop. Any other outcome, e.g. kEmptyCut, counts as nothing done.
int DownloadExitCode(WorkerResult::Outcome outcome) {
  using Outcome = WorkerResult::Outcome;
  switch (outcome) {
    case Outcome::kDone: return kExitDone;
    case Outcome::kSomeFailed:
    case Outcome::kStopped: return kExitSomeFailed;
    default: return kExitNothingDone;
  }
}

WorkerResult PlainDownload(RuleFieldSource& fields, const WorkerOptions& options,
                           OutputFormat format, const ShelfChoice& choice, int delay_ms) {
  std::unique_ptr<Bookshelf> shelf = OpenShelf(choice);
  // A shelf that cannot be opened does not stop the download: it goes on with shelf.get() passing
  // null below.
  if (choice.enabled && !shelf) PrintError("marrowleaf-cli", "不使用书架，照常下载");
  // The redrawn bar is used only when stderr is a terminal; redirected output gets one line per
  // chapter.
  TerminalStatus terminal(isatty(STDERR_FILENO) == 1);
  // FailureList wraps the terminal sink so failed chapters are collected for the summary while
  // progress still shows.
  FailureList status(terminal);
  WorkerOptions run_options = options;
  // Without a caller's flag the run watches the signal flag, so SIGINT, SIGTERM or SIGHUP end it
  // after the chapters in hand.
  if (run_options.stop == nullptr) run_options.stop = StopFlag();
  // The fetcher gets the worker's timeout and page size limit, whether the format keeps Unicode
  // text, the delay with the parallel count, and the same stop flag.
  PoliteFetcher polite({.timeout_seconds = options.timeoutSeconds,
                        .max_page_bytes = options.maxPageBytes,
                        .unicode_text = KeepsUnicode(format)},
                       {std::chrono::milliseconds(delay_ms), options.parallel}, run_options.stop);
  std::unique_ptr<NovelFile> file = MakeNovelFile(format);
  // What is recorded with the novel on the shelf: every rule field and the rule's settings as read
  // now, the format's name, and the parallel, delay and retry settings.
  ShelfNovel settings;
  for (int f = 0; f < kRuleFieldCount; ++f) {
    settings.rule.Field(static_cast<RuleField>(f)) = fields.ReadField(static_cast<RuleField>(f));
  }
  settings.rule.settings = fields.ReadSettings();
  settings.output_format = OutputFormatName(format);
  settings.parallel = options.parallel;
  settings.delay_ms = delay_ms;
  settings.retries = options.retries;
  std::string shelf_error;
  WorkerResult result = RecordedDownload(fields, status, run_options, polite, *file, shelf.get(),
                                         settings, &shelf_error);
  // The bar's line is ended first so the failure list and the final status do not overwrite it.
  terminal.EndLine();
  status.Print();
  if (!shelf_error.empty()) PrintError("marrowleaf-cli", "书架无法更新：" + shelf_error);
  // The resume command is offered only for a stopped run whose record reached the shelf: a shelf
  // was open, its update reported no error and an output file exists.
  bool resumable = result.outcome == WorkerResult::Outcome::kStopped && shelf &&
                   shelf_error.empty() && !result.outputFile.empty();
  PrintFinalStatus(result.status, resumable ? ResumeCommand(result.outputFile, choice) : "");
  return result;
}

int RunDownloadCommand(int argc, char** argv) {
  DownloadArguments arguments;
  if (int code = ParseDownloadArguments(argc, argv, &arguments); code >= 0) return code;
  std::string folder_error;
  // The folder is checked before the rule file is read. An unwritable folder exits with 1, an
  // unreadable rule file with 2.
  if (!CheckOutputFolder(arguments.output_folder, &folder_error)) {
    PrintError(kDownloadText.name, folder_error);
    return kExitNothingDone;
  }
  NovelRule rule;
  std::string load_error;
  if (!LoadRuleFile(arguments.rule_file, &rule, &load_error)) {
    PrintError(kDownloadText.name, load_error);
    return kExitUsage;
  }
  FixedRuleSource fields(std::move(rule));
  WorkerOptions options;
  options.outputFolder = arguments.output_folder;
  arguments.fetch.ApplyTo(&options);
  WorkerResult result = PlainDownload(fields, options, arguments.format, arguments.shelf,
                                      arguments.fetch.delay_ms.value_or(0));
  // kEmptyCut means the first chapters gave no text or title; the hint names the check subcommand
  // with the rule file quoted for the shell.
  if (result.outcome == WorkerResult::Outcome::kEmptyCut) {
    std::fprintf(stderr, "查看规则截出了什么：marrowleaf-cli check %s\n",
                 ShellQuote(arguments.rule_file.string()).c_str());
  }
  if (!result.outputFile.empty()) {
    std::error_code error;
    // Prints the absolute path when it can be formed, the path as given otherwise; nothing is
    // printed when no output file was made.
    std::filesystem::path shown = std::filesystem::absolute(result.outputFile, error);
    std::printf("%s\n", (error ? result.outputFile : shown).c_str());
  }
  return DownloadExitCode(result.outcome);
}

}  // namespace marrowleaf::cli
