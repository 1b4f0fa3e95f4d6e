// marrowleaf-cli: downloads the novel a rule file describes, without a
// window. Progress goes to stderr, the output file's path to stdout.
#include <curl/curl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/commands.h"
#include "cli/options.h"
#include "download/output_file.h"
#include "download/output_format.h"
#include "download/page_fetcher.h"
#include "download/worker.h"
#include "rules/rule_files.h"
#include "text/gbk.h"

namespace {

using marrowleaf::ChapterProgress;
using marrowleaf::GbkToUtf8;
using marrowleaf::cli::ParseCount;
using marrowleaf::cli::TakeOptionValue;

enum ExitCode {
  kExitDone = 0,
  kExitNoNovel = 1,
  kExitUsage = 2,
  kExitSomeFailed = 3,
};

constexpr std::string_view kUsage =
    "usage: marrowleaf-cli [-o DIR] [--format FORMAT] [--retries N] [--timeout SECONDS]\n"
    "                      [--parallel N] [--delay MS] [--max-page-mb N]\n"
    "                      [--no-bookshelf | --bookshelf FILE] RULEFILE\n"
    "       marrowleaf-cli update [RULEFILE | OUTPUT-FILE | --all] [--force] ...\n"
    "       marrowleaf-cli shelf [--failed NOVEL | --remove NOVEL]\n"
    "       marrowleaf-cli check [--chapter K] [--json] RULEFILE\n"
    "       marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL\n";

constexpr std::string_view kHelp =
    "Downloads the novel that RULEFILE describes into one file named after the\n"
    "catalog page's title: a GBK text file with a chapter entry appended per\n"
    "link, unless --format asks for another kind.\n"
    "\n"
    "  -o, --output DIR     folder for the novel's file (default: the current folder)\n"
    "      --format FORMAT  txt (GBK text, the default), txt-utf8 (the same in\n"
    "                       UTF-8) or epub (an EPUB 3 book; its chapters are kept\n"
    "                       in the hidden folder .NAME.epub.parts beside it)\n"
    "      --retries N      further tries of a page after a transport failure or\n"
    "                       HTTP 429/5xx (default 2; 0 switches retries off)\n"
    "      --timeout SECONDS  time-out of every fetch (default 30)\n"
    "      --parallel N     fetch N chapter pages at once, over N connections\n"
    "                       (1-16, default 1); entries still go in chapter order\n"
    "      --max-page-mb N  a page larger than N MiB fails (default 64)\n"
    "      --delay MS       pause between requests (±25 %; doubled after a 429 or 503)\n"
    "      --no-bookshelf   do not record the download on the bookshelf\n"
    "      --bookshelf FILE the bookshelf to record into (default:\n"
    "                       $XDG_DATA_HOME/marrowleaf/bookshelf.sqlite3)\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Progress goes to stderr; the output file's path is printed last on stdout.\n"
    "Exit status: 0 finished, 1 catalog page failed, no chapter link matched or\n"
    "the output folder cannot be written,\n"
    "2 usage error or unreadable rule file, 3 some chapters failed;\n"
    "128 + the signal's number when stopped by SIGINT, SIGTERM or SIGHUP (the\n"
    "chapter being written is finished first).\n";

struct Arguments {
  std::filesystem::path outputFolder = ".";
  std::filesystem::path ruleFile;
  int retries = 2;
  int timeoutSeconds = 0;
  int parallel = 1;
  int maxPageMegabytes = 64;
  marrowleaf::OutputFormat format = marrowleaf::OutputFormat::kText;
  int delayMs = 0;
  marrowleaf::cli::ShelfChoice shelf;
};

// Display columns of UTF-8 text: wide characters (the Chinese ones a title
// holds) take two, ASCII one.
size_t Columns(std::string_view utf8) {
  size_t columns = 0;
  for (unsigned char c : utf8) {
    if (c < 0x80) ++columns;
    else if (c >= 0xC0) columns += 2;
  }
  return columns;
}

// The longest prefix of `utf8` that fits in `width` columns.
std::string FitColumns(std::string_view utf8, size_t width) {
  size_t columns = 0, i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    size_t wide = c < 0x80 ? 1 : 2;
    if (columns + wide > width) break;
    columns += wide;
    i += length;
  }
  return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

// Titles come from web pages: keep control characters off the terminal.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

class TerminalStatus : public marrowleaf::StatusSink {
 public:
  explicit TerminalStatus(bool bar) : bar_(bar) {}

  void SetStatus(const std::string&) override {}  // the final text is printed by main

  void OnChapter(const ChapterProgress& progress) override {
    std::string title = Printable(GbkToUtf8(progress.title));
    std::string failure = Printable(GbkToUtf8(FailureText(progress.failure)));
    std::string counter =
        std::to_string(progress.number) + "/" + std::to_string(progress.total);
    if (!bar_) {
      std::string line = "[" + counter + "] " + title;
      if (progress.failed()) line += " (failed: " + failure + ")";
      std::fprintf(stderr, "%s\n", line.c_str());
      return;
    }
    if (progress.failed()) {
      std::fprintf(stderr, "\r\x1b[K" "chapter %d failed: %s\n", progress.number,
                   failure.c_str());
    }
    constexpr size_t kBarWidth = 24;
    size_t done = progress.total > 0 ? kBarWidth * progress.number / progress.total : 0;
    std::string line = "[" + std::string(done, '#') + std::string(kBarWidth - done, '.') +
                       "] " + counter + " ";
    size_t width = TerminalWidth();
    size_t room = width > Columns(line) + 1 ? width - Columns(line) - 1 : 0;
    line += FitColumns(title, room);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    drawn_ = true;
  }

  // Ends the progress bar's line, if one was drawn.
  void EndLine() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  static size_t TerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }

  bool bar_;
  bool drawn_ = false;
};

// Set by SIGINT, SIGTERM and SIGHUP: the download ends once the chapter in
// hand is stored, so the file keeps whole entries only.
std::atomic<bool>* g_stop = nullptr;
std::atomic<int> g_signal{0};

extern "C" void OnStopSignal(int signal_number) {
  g_signal.store(signal_number);
  g_stop->store(true);
}

void InstallStopSignals() {
  g_stop = marrowleaf::cli::StopFlag();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "marrowleaf-cli: %s\n%.*s", message.c_str(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return kExitUsage;
}

// Fills *arguments; returns -1 to go on, or the exit code to end with.
int ParseArguments(int argc, char** argv, Arguments* arguments) {
  bool have_rule_file = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    auto take_value = [&](std::string_view name) {
      return TakeOptionValue(argc, argv, &i, name, &value, &has_value);
    };
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (have_rule_file) return UsageError("more than one rule file given");
      arguments->ruleFile = std::string(arg);
      have_rule_file = true;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%.*s\n%.*s", static_cast<int>(kUsage.size()), kUsage.data(),
                  static_cast<int>(kHelp.size()), kHelp.data());
      return kExitDone;
    } else if (arg == "--version") {
      std::printf("marrowleaf-cli %s\n", MARROWLEAF_VERSION);
      return kExitDone;
    } else if (take_value("-o") || take_value("--output")) {
      if (!has_value || value.empty()) return UsageError("-o needs a folder");
      arguments->outputFolder = std::string(value);
    } else if (take_value("--format")) {
      std::optional<marrowleaf::OutputFormat> format =
          has_value ? marrowleaf::ParseOutputFormat(value) : std::nullopt;
      if (!format) return UsageError("--format needs txt, txt-utf8 or epub");
      arguments->format = *format;
    } else if (take_value("--retries")) {
      if (!has_value || !ParseCount(value, 0, 100, &arguments->retries)) {
        return UsageError("--retries needs a whole number from 0 to 100");
      }
    } else if (take_value("--timeout")) {
      if (!has_value || !ParseCount(value, 1, 86400, &arguments->timeoutSeconds)) {
        return UsageError("--timeout needs a whole number of seconds from 1 to 86400");
      }
    } else if (take_value("--parallel")) {
      if (!has_value || !ParseCount(value, 1, marrowleaf::kMaxParallel, &arguments->parallel)) {
        return UsageError("--parallel needs a whole number from 1 to 16");
      }
    } else if (take_value("--max-page-mb")) {
      if (!has_value || !ParseCount(value, 1, 4096, &arguments->maxPageMegabytes)) {
        return UsageError("--max-page-mb needs a whole number from 1 to 4096");
      }
    } else if (take_value("--delay")) {
      if (!has_value || !ParseCount(value, 0, marrowleaf::cli::kMaxDelayMs, &arguments->delayMs)) {
        return UsageError("--delay needs a whole number of milliseconds from 0 to " +
                          std::to_string(marrowleaf::cli::kMaxDelayMs));
      }
    } else if (arg == "--no-bookshelf") {
      arguments->shelf.enabled = false;
    } else if (take_value("--bookshelf")) {
      if (!has_value || value.empty()) return UsageError("--bookshelf needs a file");
      arguments->shelf.file = std::string(value);
    } else if (arg.size() > 2 && arg.substr(0, 2) == "-o") {
      arguments->outputFolder = std::string(arg.substr(2));
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (!have_rule_file) return UsageError("no rule file given");
  return -1;
}

int Run(const Arguments& arguments) {
  std::error_code error;
  std::string folder_error;
  if (!marrowleaf::CheckOutputFolder(arguments.outputFolder, &folder_error)) {
    std::fprintf(stderr, "marrowleaf-cli: %s\n", folder_error.c_str());
    return kExitNoNovel;
  }
  marrowleaf::NovelRule rule;
  std::string load_error;
  if (!marrowleaf::LoadRuleFile(arguments.ruleFile, &rule, &load_error)) {
    std::fprintf(stderr, "marrowleaf-cli: %s\n", load_error.c_str());
    return kExitUsage;
  }

  marrowleaf::FixedRuleSource fields(std::move(rule));
  TerminalStatus status(isatty(STDERR_FILENO) == 1);
  marrowleaf::WorkerOptions options;
  options.outputFolder = arguments.outputFolder;
  options.retries = arguments.retries;
  options.timeoutSeconds = arguments.timeoutSeconds;
  options.parallel = arguments.parallel;
  options.maxPageBytes = static_cast<std::size_t>(arguments.maxPageMegabytes) << 20;
  marrowleaf::WorkerResult result = marrowleaf::cli::PlainDownload(
      fields, status, options, arguments.format, arguments.shelf, arguments.delayMs,
      [&] { status.EndLine(); });

  std::fprintf(stderr, "%s\n", GbkToUtf8(result.status).c_str());
  if (!result.outputFile.empty()) {
    std::filesystem::path shown = std::filesystem::absolute(result.outputFile, error);
    std::printf("%s\n", (error ? result.outputFile : shown).c_str());
  }
  using Outcome = marrowleaf::WorkerResult::Outcome;
  switch (result.outcome) {
    case Outcome::kDone: return kExitDone;
    case Outcome::kSomeFailed: return kExitSomeFailed;
    case Outcome::kStopped: return kExitSomeFailed;
    case Outcome::kCatalogFailed:
    case Outcome::kNoLinks:
    case Outcome::kExpressionFailed:
    case Outcome::kCannotWrite: return kExitNoNovel;
  }
  return kExitNoNovel;
}

}  // namespace

int main(int argc, char** argv) {
  InstallStopSignals();
  curl_global_init(CURL_GLOBAL_ALL);
  Arguments arguments;
  int code = -1;
  std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "check") {
    code = marrowleaf::cli::CheckCommand(argc - 1, argv + 1);
  } else if (command == "infer") {
    code = marrowleaf::cli::InferCommand(argc - 1, argv + 1);
  } else if (command == "update") {
    TerminalStatus status(isatty(STDERR_FILENO) == 1);
    code = marrowleaf::cli::RunUpdateCommand(argc - 1, argv + 1, status,
                                             [&] { status.EndLine(); });
  } else if (command == "shelf") {
    code = marrowleaf::cli::RunShelfCommand(argc - 1, argv + 1);
  } else {
    code = ParseArguments(argc, argv, &arguments);
    if (code < 0) code = Run(arguments);
  }
  // Stopped by a signal: the chapter in hand was finished first.
  if (int signal_number = g_signal.load(); signal_number != 0) code = 128 + signal_number;
  std::fflush(stdout);
  curl_global_cleanup();
  return code;
}
