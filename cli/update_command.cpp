// `marrowleaf-cli update`, and the plain download's bookshelf side.
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/commands.h"
#include "cli/options.h"
#include "download/chapter_link.h"
#include "download/polite_fetcher.h"
#include "rules/rule_files.h"
#include "shelf/update.h"
#include "shelf/update_many.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf::cli {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNothingDone = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSomeFailed = 3;
constexpr size_t kFailuresShown = 20;

constexpr std::string_view kUpdateUsage =
    "usage: marrowleaf-cli update [RULEFILE | OUTPUT-FILE | --all [--jobs N]] [--force]\n"
    "                             [--wait] [--delay MS] [--parallel N] [--retries N]\n"
    "                             [--timeout SECONDS]\n"
    "                             [-o DIR] [--bookshelf FILE]\n";

constexpr std::string_view kUpdateHelp =
    "Fetches the catalog of a novel on the bookshelf again and appends the chapters\n"
    "that are new, numbered after the last one; chapters that failed before are\n"
    "fetched again and put in place of their empty entries. Also resumes a\n"
    "download that was stopped or killed. A novel is updated in the format it\n"
    "was downloaded in; an EPUB is rebuilt from its chapter store (the hidden\n"
    ".NAME.epub.parts folder beside it).\n"
    "\n"
    "  RULEFILE        the novel downloaded with this rule file (a novel not on the\n"
    "                  bookshelf yet is downloaded whole into -o DIR)\n"
    "  OUTPUT-FILE     the novel whose file this is\n"
    "  --all           every novel on the bookshelf: novels of different sites side\n"
    "                  by side, those of one site one after another\n"
    "  --jobs N        with --all: novels updated at once (1-16, default 4)\n"
    "  --force         a file changed since: append the new chapters anyway;\n"
    "                  a file (or an EPUB's chapter store) deleted since:\n"
    "                  download the novel anew\n"
    "  --wait          wait for another download of the novel instead of giving up\n"
    "  --delay MS      least gap between two requests to one site, whatever runs\n"
    "                  at once (up to a quarter more), remembered for the novel\n"
    "  --parallel N    chapter pages fetched at once (1-16), remembered for the\n"
    "                  novel; entries still go into the file in chapter order\n"
    "  --retries N     further tries of a page, remembered for the novel\n"
    "  --timeout SECONDS  time-out of every fetch\n"
    "  -o DIR          folder for a novel not on the bookshelf yet (default .)\n"
    "  --bookshelf FILE   the bookshelf to use (default: the one in the data folder)\n"
    "\n"
    "Exit status: 0 up to date, 1 nothing was done (catalog failed, file changed\n"
    "or missing, novel busy), 2 usage error, 3 some chapters failed or stopped.\n";

std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "marrowleaf-cli: %s\n%.*s", message.c_str(),
               static_cast<int>(kUpdateUsage.size()), kUpdateUsage.data());
  return kExitUsage;
}

struct UpdateArguments {
  std::optional<std::filesystem::path> target;
  bool all = false;
  bool force = false;
  bool wait = false;
  std::optional<int> delay_ms;
  std::optional<int> retries;
  std::optional<int> parallel;
  int jobs = kDefaultJobs;
  int timeout_seconds = 0;
  std::optional<std::filesystem::path> output_folder;
  ShelfChoice shelf;
};

int ParseUpdateArguments(int argc, char** argv, UpdateArguments* arguments) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    auto take_value = [&](std::string_view name) {
      return TakeOptionValue(argc, argv, &i, name, &value, &has_value);
    };
    int number = 0;
    if (arg.empty() || arg[0] != '-') {
      if (arguments->target) return UsageError("more than one novel given");
      arguments->target = std::filesystem::path(std::string(arg));
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%.*s\n%.*s", static_cast<int>(kUpdateUsage.size()), kUpdateUsage.data(),
                  static_cast<int>(kUpdateHelp.size()), kUpdateHelp.data());
      return kExitDone;
    } else if (arg == "--all") {
      arguments->all = true;
    } else if (arg == "--force") {
      arguments->force = true;
    } else if (arg == "--wait") {
      arguments->wait = true;
    } else if (take_value("--delay")) {
      if (!has_value || !ParseCount(value, 0, kMaxDelayMs, &number)) {
        return UsageError("--delay needs a whole number of milliseconds from 0 to " +
                          std::to_string(kMaxDelayMs));
      }
      arguments->delay_ms = number;
    } else if (take_value("--parallel")) {
      if (!has_value || !ParseCount(value, 1, kMaxParallel, &number)) {
        return UsageError("--parallel needs a whole number from 1 to 16");
      }
      arguments->parallel = number;
    } else if (take_value("--retries")) {
      if (!has_value || !ParseCount(value, 0, 100, &number)) {
        return UsageError("--retries needs a whole number from 0 to 100");
      }
      arguments->retries = number;
    } else if (take_value("--jobs")) {
      if (!has_value || !ParseCount(value, 1, kMaxJobs, &arguments->jobs)) {
        return UsageError("--jobs 需要 1 到 16 的整数");
      }
    } else if (take_value("--timeout")) {
      if (!has_value || !ParseCount(value, 1, 86400, &arguments->timeout_seconds)) {
        return UsageError("--timeout needs a whole number of seconds from 1 to 86400");
      }
    } else if (take_value("-o") || take_value("--output")) {
      if (!has_value || value.empty()) return UsageError("-o needs a folder");
      arguments->output_folder = std::filesystem::path(std::string(value));
    } else if (take_value("--bookshelf")) {
      if (!has_value || value.empty()) return UsageError("--bookshelf needs a file");
      arguments->shelf.file = std::string(value);
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (arguments->all == arguments->target.has_value()) {
    return UsageError(arguments->all ? "--all and a novel given" : "no novel given");
  }
  return -1;
}

void PrintShelfTrouble(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "marrowleaf-cli: %s\n", message.c_str());
}

int ExitCode(UpdateResult::Outcome outcome) {
  using Outcome = UpdateResult::Outcome;
  switch (outcome) {
    case Outcome::kDone: return kExitDone;
    case Outcome::kSomeFailed:
    case Outcome::kStopped: return kExitSomeFailed;
    default: return kExitNothingDone;
  }
}

UpdateOptions MakeUpdateOptions(const UpdateArguments& arguments) {
  UpdateOptions options;
  options.force = arguments.force;
  options.wait_if_busy = arguments.wait;
  options.delay_ms = arguments.delay_ms;
  options.retries = arguments.retries;
  options.parallel = arguments.parallel;
  options.timeout_seconds = arguments.timeout_seconds;
  options.stop = StopFlag();
  return options;
}

// Updates one novel and says how it went. Returns the exit code.
// A novel not on the shelf yet (id 0) goes into `folder`.
int UpdateOne(Bookshelf& shelf, const ShelfNovel& novel, const UpdateArguments& arguments,
              StatusSink& terminal, const std::function<void()>& end_line,
              const std::filesystem::path& folder = {}) {
  FailureList status(terminal);
  UpdateOptions options = MakeUpdateOptions(arguments);
  UpdateResult result = novel.id != 0 ? UpdateNovel(shelf, novel.id, status, options)
                                      : UpdateNewNovel(shelf, novel, folder, status, options);
  end_line();
  status.Print();
  if (result.cut_back > 0) {
    std::fprintf(stderr, "cut back an unrecorded entry of %llu bytes at the end of %s\n",
                 static_cast<unsigned long long>(result.cut_back), result.output_file.c_str());
  }
  PrintShelfTrouble(result.message);
  std::fprintf(stderr, "%s\n", Printable(GbkToUtf8(result.status)).c_str());
  if (result.outcome == UpdateResult::Outcome::kStopped) {
    std::fprintf(stderr, "stopped: %d chapters written; to go on: %s\n",
                 result.appended + result.repaired,
                 ResumeCommand(result.output_file, arguments.shelf).c_str());
  }
  if (result.outcome == UpdateResult::Outcome::kDone ||
      result.outcome == UpdateResult::Outcome::kSomeFailed ||
      result.outcome == UpdateResult::Outcome::kStopped) {
    std::printf("%s\n", result.output_file.c_str());
  }
  return ExitCode(result.outcome);
}

// A novel as the report names it: its title, or its file's name.
std::string NovelName(const ShelfNovel& novel) {
  std::string title = Printable(GbkToUtf8(novel.title));
  return "《" + (title.empty() ? novel.output_file.filename().string() : title) + "》";
}

// Tells the terminal of each novel as it ends; the novels run side by side,
// so there is no progress bar.
class AllNovelsListener : public ShelfRunListener {
 public:
  void NovelFinished(const NovelRunReport& report) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::fprintf(stderr, "%s%s\n", NovelName(report.novel).c_str(),
                 Printable(GbkToUtf8(report.result.status)).c_str());
  }

 private:
  std::mutex mutex_;
};

// The closing report of `update --all`: every novel with its new and failed
// chapters, what a refusal means and how to go on after a stop.
void PrintAllReport(const std::vector<NovelRunReport>& reports, size_t novels,
                    const ShelfChoice& choice) {
  std::fprintf(stderr, "\n更新结果（%zu本）：\n", reports.size());
  for (const NovelRunReport& report : reports) {
    const UpdateResult& result = report.result;
    std::string repaired =
        result.repaired > 0 ? "，补回" + std::to_string(result.repaired) + "章" : std::string();
    std::fprintf(stderr, "%s 新增%d章%s，失败%d章：%s\n", NovelName(report.novel).c_str(),
                 result.appended, repaired.c_str(), result.failed,
                 Printable(GbkToUtf8(result.status)).c_str());
    for (size_t i = 0; i < report.failed.size() && i < kFailuresShown; ++i) {
      const ChapterProgress& p = report.failed[i];
      std::fprintf(stderr, "    第%d章\t%s\t%s\n", p.number,
                   p.address.empty() ? "（无地址）" : Printable(GbkToUtf8(p.address)).c_str(),
                   Printable(GbkToUtf8(FailureText(p.failure))).c_str());
    }
    if (report.failed.size() > kFailuresShown) {
      std::fprintf(stderr, "    另有%zu章失败\n", report.failed.size() - kFailuresShown);
    }
    if (!result.message.empty()) std::fprintf(stderr, "    %s\n", result.message.c_str());
    if (result.outcome == UpdateResult::Outcome::kStopped) {
      std::fprintf(stderr, "    继续：%s\n",
                   ResumeCommand(report.novel.output_file, choice).c_str());
    }
  }
  if (reports.size() < novels) {
    std::fprintf(stderr, "已停止：%zu本未开始更新\n", novels - reports.size());
  }
}

// `update --all`: every novel on the shelf, side by side across sites.
int UpdateAll(Bookshelf& shelf, const UpdateArguments& arguments) {
  std::vector<std::int64_t> ids;
  for (const ShelfNovel& novel : shelf.Novels()) ids.push_back(novel.id);
  AllNovelsListener listener;
  std::vector<NovelRunReport> reports =
      UpdateNovels(shelf.path(), ids, MakeUpdateOptions(arguments), arguments.jobs, listener);
  PrintAllReport(reports, ids.size(), arguments.shelf);
  int worst = reports.size() < ids.size() ? kExitSomeFailed : kExitDone;
  for (const NovelRunReport& report : reports) {
    int one = ExitCode(report.result.outcome);
    if (one != kExitDone && (worst == kExitDone || one == kExitNothingDone)) worst = one;
    if (one != kExitNothingDone) std::printf("%s\n", report.novel.output_file.c_str());
  }
  return worst;
}

}  // namespace

std::atomic<bool>* StopFlag() {
  static std::atomic<bool> stop{false};
  return &stop;
}

void FailureList::OnChapter(const ChapterProgress& progress) {
  if (progress.failed()) failed_.push_back(progress);
  inner_.OnChapter(progress);
}

void FailureList::Print() const {
  if (failed_.empty()) return;
  std::fprintf(stderr, "%zu chapter%s failed:\n", failed_.size(), failed_.size() == 1 ? "" : "s");
  for (size_t i = 0; i < failed_.size() && i < kFailuresShown; ++i) {
    const ChapterProgress& p = failed_[i];
    std::string address = p.address.empty() ? "(no address)" : Printable(GbkToUtf8(p.address));
    std::fprintf(stderr, "  %d\t%s\t%s\n", p.number, address.c_str(),
                 Printable(GbkToUtf8(FailureText(p.failure))).c_str());
  }
  if (failed_.size() > kFailuresShown) {
    std::fprintf(stderr, "  ... and %zu more\n", failed_.size() - kFailuresShown);
  }
}

std::unique_ptr<Bookshelf> OpenShelf(const ShelfChoice& choice) {
  if (!choice.enabled) return nullptr;
  auto shelf = std::make_unique<Bookshelf>();
  std::string notice;
  bool open = shelf->Open(choice.file.empty() ? Bookshelf::DefaultPath() : choice.file, &notice);
  PrintShelfTrouble(notice);
  if (!open) return nullptr;
  return shelf;
}

std::string ResumeCommand(const std::filesystem::path& output_file, const ShelfChoice& choice) {
  std::string command = "marrowleaf-cli update";
  if (!choice.file.empty()) {
    command += " --bookshelf " + ShellQuote(std::filesystem::absolute(choice.file).string());
  }
  return command + " " + ShellQuote(std::filesystem::absolute(output_file).string());
}

WorkerResult PlainDownload(RuleFieldSource& fields, StatusSink& terminal,
                           const WorkerOptions& options, OutputFormat format,
                           const ShelfChoice& choice, int delay_ms,
                           const std::function<void()>& end_line) {
  std::unique_ptr<Bookshelf> shelf = OpenShelf(choice);
  if (choice.enabled && !shelf) {
    std::fprintf(stderr, "marrowleaf-cli: downloading without the bookshelf\n");
  }
  FailureList status(terminal);
  WorkerOptions run_options = options;
  if (run_options.stop == nullptr) run_options.stop = StopFlag();
  PoliteFetcher polite({.timeout_seconds = options.timeoutSeconds,
                        .max_page_bytes = options.maxPageBytes,
                        .unicode_text = KeepsUnicode(format)},
                       {std::chrono::milliseconds(delay_ms), options.parallel}, run_options.stop);
  std::unique_ptr<NovelFile> file = MakeNovelFile(format);
  ShelfNovel settings;
  for (int f = 0; f < kRuleFieldCount; ++f) {
    settings.rule.Field(static_cast<RuleField>(f)) = fields.ReadField(static_cast<RuleField>(f));
  }
  settings.output_format = OutputFormatName(format);
  settings.parallel = options.parallel;
  settings.delay_ms = delay_ms;
  settings.retries = options.retries;
  std::string shelf_error;
  WorkerResult result = RecordedDownload(fields, status, run_options, polite, *file, shelf.get(),
                                         settings, &shelf_error);
  end_line();
  status.Print();
  if (!shelf_error.empty()) {
    std::fprintf(stderr, "marrowleaf-cli: the bookshelf could not be updated: %s\n",
                 shelf_error.c_str());
  }
  if (result.outcome == WorkerResult::Outcome::kStopped) {
    if (shelf && shelf_error.empty() && !result.outputFile.empty()) {
      std::fprintf(stderr, "stopped: %d chapters written; to go on: %s\n",
                   result.writtenChapters, ResumeCommand(result.outputFile, choice).c_str());
    } else {
      std::fprintf(stderr, "stopped: %d chapters written\n", result.writtenChapters);
    }
  }
  return result;
}

int RunUpdateCommand(int argc, char** argv, StatusSink& terminal,
                     const std::function<void()>& end_line) {
  UpdateArguments arguments;
  int code = ParseUpdateArguments(argc, argv, &arguments);
  if (code >= 0) return code;
  if (arguments.output_folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*arguments.output_folder, ec)) {
      std::fprintf(stderr, "marrowleaf-cli: output folder %s does not exist\n",
                   arguments.output_folder->c_str());
      return kExitUsage;
    }
  }
  std::unique_ptr<Bookshelf> shelf = OpenShelf(arguments.shelf);
  if (!shelf) {
    std::fprintf(stderr, "marrowleaf-cli: update needs the bookshelf\n");
    return kExitNothingDone;
  }

  if (arguments.all) return UpdateAll(*shelf, arguments);

  const std::filesystem::path& target = *arguments.target;
  if (std::optional<ShelfNovel> novel = shelf->NovelByFile(target)) {
    return UpdateOne(*shelf, *novel, arguments, terminal, end_line);
  }
  NovelRule rule;
  std::string load_error;
  if (!LoadRuleFile(target, &rule, &load_error)) {
    std::fprintf(stderr,
                 "marrowleaf-cli: %s is no novel's file on the bookshelf, nor a rule file (%s)\n",
                 target.c_str(), load_error.c_str());
    return kExitUsage;
  }
  std::vector<ShelfNovel> matches;
  std::string address = TrimAddress(rule.CatalogAddress);
  for (ShelfNovel& novel : shelf->Novels()) {
    if (TrimAddress(novel.rule.CatalogAddress) != address) continue;
    if (arguments.output_folder &&
        std::filesystem::weakly_canonical(novel.output_file.parent_path()) !=
            std::filesystem::weakly_canonical(*arguments.output_folder)) {
      continue;
    }
    matches.push_back(std::move(novel));
  }
  if (matches.size() > 1) {
    std::fprintf(stderr, "marrowleaf-cli: this rule's novel is on the bookshelf %zu times; "
                 "name its file instead:\n", matches.size());
    for (const ShelfNovel& novel : matches) {
      std::fprintf(stderr, "  %s\n", novel.output_file.c_str());
    }
    return kExitUsage;
  }
  if (matches.size() == 1) {
    // The rule file may have been corrected since: the novel takes its fields.
    ShelfNovel refreshed = matches.front();
    refreshed.rule = rule;
    std::string why;
    if (shelf->AddOrRefreshNovel(refreshed, &why) == 0) PrintShelfTrouble(why);
    return UpdateOne(*shelf, matches.front(), arguments, terminal, end_line);
  }

  // Not on the shelf yet (or killed before it got there): the whole novel,
  // or the chapters after those its file already holds.
  std::fprintf(stderr, "not on the bookshelf yet: downloading the whole novel\n");
  ShelfNovel settings;
  settings.rule = rule;
  settings.delay_ms = arguments.delay_ms.value_or(0);
  settings.parallel = arguments.parallel.value_or(1);
  settings.retries = arguments.retries.value_or(settings.retries);
  return UpdateOne(*shelf, settings, arguments, terminal, end_line,
                   arguments.output_folder.value_or("."));
}

}  // namespace marrowleaf::cli
