// marrowleaf-cli update: new and failed chapters of novels on the bookshelf.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/plain_download.h"
#include "cli/progress.h"
#include "cli/shelf_choice.h"
#include "cli/stop_signal.h"
#include "cli/subcommands.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "rules/rule_files.h"
#include "shelf/update.h"
#include "shelf/update_many.h"
#include "web/url.h"

namespace marrowleaf::cli {

namespace {

// PrintHelp puts the fetch options' help in place of the "{fetch-options}" line, and UsageError
// prints only the 用法 lines.
constexpr CommandText kUpdateText = {
    "marrowleaf-cli update",
    "用法：marrowleaf-cli update [RULEFILE | OUTPUT-FILE | --all [--jobs N]] [--force]\n"
    "                            [--wait] [--delay MS] [--parallel N] [--retries N]\n"
    "                            [--timeout SECONDS] [--max-page-mb N]\n"
    "                            [-o DIR] [--bookshelf FILE]\n",
    "重新获取书架上一本小说的目录，把新章节接着最后一章的编号追加进去；以前失败的\n"
    "章节重新获取，替换它们的空条目。也用于继续被停止或被杀掉的下载。小说按下载时\n"
    "的格式更新；EPUB 由书中已有的章节和新章节重新写成。\n"
    "\n"
    "  RULEFILE        用这个规则文件下载的小说（还不在书架上的小说整本下载到 -o DIR）\n"
    "  OUTPUT-FILE     这个文件所属的小说\n"
    "  --all           书架上的每一本小说：不同网站的小说同时更新，同一网站的\n"
    "                  一本接一本；最后列出每本小说新增和失败的章节\n"
    "  --jobs N        与 --all 一起：最多同时更新几本（1-16，默认 4）\n"
    "  --force         文件之后被改动过：照样追加新章节；\n"
    "                  文件（或 EPUB 的章节存档）被删除了：重新下载整本小说\n"
    "  --wait          另一个下载正在处理这本小说时等它结束，而不是放弃\n"
    "{fetch-options}\n"
    "                  --delay、--parallel 和 --retries 会记在这本小说上\n"
    "  -o DIR          还不在书架上的小说所在的文件夹（默认 .）\n"
    "  --bookshelf FILE   使用哪个书架（默认：数据文件夹里的那个）\n"
    "\n"
    "退出码：0 已是最新；1 什么也没做（目录页获取失败、文件被改动或不存在、小说\n"
    "正被别的下载处理）；2 用法错误；3 有章节失败或被停止。\n"};

// Exactly one of target and all must end up set. ParseUpdateArguments checks this only after every
// argument has been read.
struct UpdateArguments {
  std::optional<std::filesystem::path> target;
  bool all = false;
  bool force = false;
  bool wait = false;
  FetchOptions fetch;
  int jobs = kDefaultJobs;
  // Sets where a novel not yet on the shelf is written, and which folder shelf novels must sit in
  // to match a rule file. When unset, the first is the current folder and the second applies no
  // filter.
  std::optional<std::filesystem::path> output_folder;
  ShelfChoice shelf;
};

// Reads one option at argv[*i]. Returns -1 when read, or the exit code to
// end with.
int ReadUpdateOption(int argc, char** argv, int* i, UpdateArguments* arguments) {
  std::string_view arg = argv[*i];
  std::string_view value;
  bool has_value = false;
  auto take_value = [&](std::string_view name) {
    return TakeOptionValue(argc, argv, i, name, &value, &has_value);
  };
  std::string error;
  // Fetch options are tried first, so a fetch option's name is never taken for one below. On
  // kRead, *i is already past its value.
  OptionRead fetch = ReadFetchOption(argc, argv, i, &arguments->fetch, &error);
  if (fetch == OptionRead::kBad) return UsageError(kUpdateText, error);
  if (fetch == OptionRead::kRead) return -1;
  if (arg == "-h" || arg == "--help") return PrintHelp(kUpdateText);
  if (arg == "--all") {
    arguments->all = true;
  } else if (arg == "--force") {
    arguments->force = true;
  } else if (arg == "--wait") {
    arguments->wait = true;
  } else if (take_value("--jobs")) {
    // A --jobs with no value, or with one outside 1 to kMaxJobs, ends the command with a usage
    // error.
    if (!has_value || !ParseCount(value, 1, kMaxJobs, &arguments->jobs)) {
      return UsageError(kUpdateText, "--jobs 需要 1 到 16 的整数");
    }
  } else if (take_value("-o") || take_value("--output")) {
    // An empty value is refused just like a missing one, for -o and --bookshelf alike.
    if (!has_value || value.empty()) return UsageError(kUpdateText, "-o 需要一个文件夹");
    arguments->output_folder = std::filesystem::path(std::string(value));
  } else if (take_value("--bookshelf")) {
    if (!has_value || value.empty()) return UsageError(kUpdateText, "--bookshelf 需要一个文件");
    arguments->shelf.file = std::string(value);
  } else {
    return UsageError(kUpdateText, "未知选项 " + std::string(arg));
  }
  return -1;
}

int ParseUpdateArguments(int argc, char** argv, UpdateArguments* arguments) {
  // Any argument not starting with '-', an empty one included, is the target, and a second one is
  // refused.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      if (arguments->target) return UsageError(kUpdateText, "给出了不止一本小说");
      arguments->target = std::filesystem::path(std::string(arg));
    } else if (int code = ReadUpdateOption(argc, argv, &i, arguments); code >= 0) {
      return code;
    }
  }
  // Both set, or neither, is a usage error: --all and a target exclude each other, and one of them
  // is required.
  if (arguments->all == arguments->target.has_value()) {
    return UsageError(kUpdateText, arguments->all ? "--all 与一本小说不能同时给出"
                                                  : "没有给出小说");
  }
  return -1;
}

// Stopped counts as failed (3). Any outcome other than done, some failed or stopped counts as
// nothing done (1).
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
  options.delay_ms = arguments.fetch.delay_ms;
  options.retries = arguments.fetch.retries;
  options.parallel = arguments.fetch.parallel;
  options.timeout_seconds = arguments.fetch.timeout_seconds.value_or(0);
  if (arguments.fetch.max_page_mb) {
    // MiB to bytes: --max-page-mb 5 gives 5 << 20 = 5242880.
    options.max_page_bytes = static_cast<std::size_t>(*arguments.fetch.max_page_mb) << 20;
  }
  options.stop = StopFlag();
  return options;
}

// Updates one novel and says how it went. Returns the exit code.
// A novel not on the shelf yet (id 0) goes into `folder`.
int UpdateOne(Bookshelf& shelf, const ShelfNovel& novel, const UpdateArguments& arguments,
              const std::filesystem::path& folder = {}) {
  TerminalStatus terminal(isatty(STDERR_FILENO) == 1);
  FailureList status(terminal);
  UpdateOptions options = MakeUpdateOptions(arguments);
  UpdateResult result = novel.id != 0 ? UpdateNovel(shelf, novel.id, status, options)
                                      : UpdateNewNovel(shelf, novel, folder, status, options);
  // The terminal's status output is ended before the failure list and the messages below go to
  // stderr.
  terminal.EndLine();
  status.Print();
  // cut_back is the number of bytes removed from the output file's end; 0 means nothing was cut.
  if (result.cut_back > 0) {
    std::fprintf(stderr, "已截去 %s 末尾一个未记录的条目（%llu 字节）\n",
                 result.output_file.c_str(), static_cast<unsigned long long>(result.cut_back));
  }
  if (!result.message.empty()) PrintError(kUpdateText.name, result.message);
  bool stopped = result.outcome == UpdateResult::Outcome::kStopped;
  // Only a stopped run is given a command to resume with; otherwise an empty one is passed.
  PrintFinalStatus(result.status, stopped ? ResumeCommand(result.output_file, arguments.shelf) : "");
  // stdout receives the output file's path only for these three outcomes, so it carries nothing
  // but paths.
  if (result.outcome == UpdateResult::Outcome::kDone ||
      result.outcome == UpdateResult::Outcome::kSomeFailed || stopped) {
    std::printf("%s\n", result.output_file.c_str());
  }
  return ExitCode(result.outcome);
}

// Report lines on stderr, as the terminal shows them.
void PrintReportLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Printable runs on the UTF-8 report before any conversion to GBK.
    std::fprintf(stderr, "%s\n", Utf8ForTerminal(Printable(line)).c_str());
  }
}

// Tells the terminal of each novel as it ends; the novels run side by side,
// so there is no progress bar.
class AllNovelsListener : public ShelfRunListener {
 public:
  // The lines are built outside the lock, which is held only while printing so that two novels'
  // lines cannot mix. Only the first line is printed here; the full report comes at the end.
  void NovelFinished(const NovelRunReport& report) override {
    std::vector<std::string> lines = NovelReport(report);
    std::lock_guard<std::mutex> hold(mutex_);
    PrintReportLines({lines.front()});
  }

 private:
  std::mutex mutex_;
};

// `update --all`: every novel on the shelf, side by side across sites, then
// the report of every novel and how to go on after a stop.
int UpdateAll(Bookshelf& shelf, const UpdateArguments& arguments) {
  std::vector<std::int64_t> ids;
  // Every novel on the shelf, in the shelf's order, is passed to UpdateNovels along with the
  // shelf's path rather than the open shelf.
  for (const ShelfNovel& novel : shelf.Novels()) ids.push_back(novel.id);
  AllNovelsListener listener;
  std::vector<NovelRunReport> reports =
      UpdateNovels(shelf.path(), ids, MakeUpdateOptions(arguments), arguments.jobs, listener);
  std::fprintf(stderr, "\n更新结果：\n");
  // Fewer reports than novels starts the result at 3, the same as for a failed or stopped run.
  int worst = reports.size() < ids.size() ? kExitSomeFailed : kExitDone;
  for (const NovelRunReport& report : reports) {
    PrintReportLines(NovelReport(report));
    if (report.result.outcome == UpdateResult::Outcome::kStopped) {
      std::fprintf(stderr, "    继续：%s\n",
                   ResumeCommand(report.novel.output_file, arguments.shelf).c_str());
    }
    int one = ExitCode(report.result.outcome);
    // Nothing done (1) outranks some failed (3): reports giving 3 and then 1 end at 1, and a 3
    // never replaces a 1.
    if (one != kExitDone && (worst == kExitDone || one == kExitNothingDone)) worst = one;
    // Paths go to stdout for every novel except those where nothing was done.
    if (one != kExitNothingDone) std::printf("%s\n", report.novel.output_file.c_str());
  }
  // The summary is given the number of novels asked for, which can exceed the number of reports.
  PrintReportLines({RunSummary(reports, ids.size())});
  return worst;
}

// The novels on the shelf downloaded with `rule` (into -o DIR, when given).
std::vector<ShelfNovel> NovelsOfRule(Bookshelf& shelf, const NovelRule& rule,
                                     const UpdateArguments& arguments) {
  std::vector<ShelfNovel> matches;
  std::string address = TrimAddress(rule.CatalogAddress);
  for (ShelfNovel& novel : shelf.Novels()) {
    if (TrimAddress(novel.rule.CatalogAddress) != address) continue;
    // With -o given, a novel matches only when its file's folder is that folder. weakly_canonical
    // lets a relative and an absolute spelling of one folder compare equal.
    if (arguments.output_folder &&
        std::filesystem::weakly_canonical(novel.output_file.parent_path()) !=
            std::filesystem::weakly_canonical(*arguments.output_folder)) {
      continue;
    }
    matches.push_back(std::move(novel));
  }
  return matches;
}

// A novel not on the shelf yet (or killed before it got there): the whole
// novel, or the chapters after those its file already holds.
int UpdateNew(Bookshelf& shelf, const NovelRule& rule, const UpdateArguments& arguments) {
  std::fprintf(stderr, "还不在书架上：下载整本小说\n");
  ShelfNovel settings;
  settings.rule = rule;
  // Without fetch options, a new novel starts with no delay, one chapter at a time, and
  // ShelfNovel's default retries.
  settings.delay_ms = arguments.fetch.delay_ms.value_or(0);
  settings.parallel = arguments.fetch.parallel.value_or(1);
  settings.retries = arguments.fetch.retries.value_or(settings.retries);
  // Without -o, the file goes into the current folder.
  return UpdateOne(shelf, settings, arguments, arguments.output_folder.value_or("."));
}

// `update RULEFILE | OUTPUT-FILE`.
int UpdateTarget(std::unique_ptr<Bookshelf> shelf, const UpdateArguments& arguments) {
  const std::filesystem::path& target = *arguments.target;
  // A target that is an output file on the shelf wins over reading it as a rule file.
  if (std::optional<ShelfNovel> novel = shelf->NovelByFile(target)) {
    return UpdateOne(*shelf, *novel, arguments);
  }
  NovelRule rule;
  std::string load_error;
  if (!LoadRuleFile(target, &rule, &load_error)) {
    PrintError(kUpdateText.name, target.string() + " 既不是书架上小说的文件，也不是规则文件（" +
                                     load_error + "）");
    return kExitUsage;
  }
  std::vector<ShelfNovel> matches = NovelsOfRule(*shelf, rule, arguments);
  // More than one match, which -o can narrow, cannot be chosen between, so the user has to name
  // the file.
  if (matches.size() > 1) {
    PrintError(kUpdateText.name, "这个规则的小说在书架上有 " + std::to_string(matches.size()) +
                                     " 本；请改为给出它的文件：");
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
    // A refresh that returns 0 is reported, but the update still goes ahead.
    if (shelf->AddOrRefreshNovel(refreshed, &why) == 0) PrintError(kUpdateText.name, why);
    return UpdateOne(*shelf, matches.front(), arguments);
  }
  // With no match, the rule's novel is downloaded as a new one.
  return UpdateNew(*shelf, rule, arguments);
}

}  // namespace

int RunUpdateCommand(int argc, char** argv) {
  UpdateArguments arguments;
  if (int code = ParseUpdateArguments(argc, argv, &arguments); code >= 0) return code;
  // The folder is checked before the shelf is opened, so a bad -o ends with 2 and the shelf is
  // never opened.
  if (arguments.output_folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*arguments.output_folder, ec)) {
      PrintError(kUpdateText.name, "输出文件夹 " + arguments.output_folder->string() + " 不存在");
      return kExitUsage;
    }
  }
  std::unique_ptr<Bookshelf> shelf = OpenShelf(arguments.shelf);
  if (!shelf) {
    PrintError(kUpdateText.name, "更新需要书架");
    // Without a shelf, nothing can be updated: exit 1, not a usage error.
    return kExitNothingDone;
  }
  if (arguments.all) return UpdateAll(*shelf, arguments);
  return UpdateTarget(std::move(shelf), arguments);
}

}  // namespace marrowleaf::cli
