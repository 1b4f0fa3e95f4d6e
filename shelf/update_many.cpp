/*
 * Updates many novels of the shelf at once and turns the results into report lines. UpdateNovels
 * reads the novels once over a short-lived connection, then groups them into one queue per host.
 * Worker threads, each with its own shelf connection, claim whole queues through an atomic counter
 * and update that queue's novels in order while holding the host's lease. Each novel's progress
 * goes through a NovelSink to the listener, which also collects the chapters fetched and failed
 * into the report. Only reports of novels that started are returned, in the order of the ids;
 * NovelReport and RunSummary then format them as UTF-8 text.
 */
#include "shelf/update_many.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "download/host_gate.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

// One novel's StatusSink: tells the listener and keeps the failed chapters.
class NovelSink : public StatusSink {
 public:
  // novel_ refers to the report's novel, which outlives the sink; UpdateOneNovel moves the
  // collected numbers and failures into that report afterwards.
  NovelSink(const ShelfNovel& novel, ShelfRunListener& listener)
      : novel_(novel), listener_(listener) {}
  void SetStatus(const std::string& text) override { listener_.OnStatus(novel_, text); }
  void OnCatalog(int chapters) override { listener_.OnCatalog(novel_, chapters); }
  void OnChapter(const ChapterProgress& progress) override {
    // Failures keep their whole progress for the report's failure lines; fetched chapters keep
    // only their number.
    if (progress.failed()) {
      failed.push_back(progress);
    } else {
      fetched.push_back(progress.number);
    }
    listener_.OnChapter(novel_, progress);
  }
  std::vector<int> fetched;
  std::vector<ChapterProgress> failed;

 private:
  const ShelfNovel& novel_;
  ShelfRunListener& listener_;
};

// The novels of one host, as places in the run's list.
struct HostQueue {
  std::string host;
  std::vector<size_t> novels;
};

// The hosts of `reports`' novels, each with its novels in their order; the
// hosts with the most novels first, so that the longest queues start first.
std::vector<HostQueue> QueuesByHost(const std::vector<NovelRunReport>& reports) {
  // by_host maps a host to its place in `queues`, and emplace adds a queue only the first time a
  // host is seen, so novels keep list order. Hosts a,b,a,c,b give a{0,2}, b{1,4}, c{3}.
  std::vector<HostQueue> queues;
  std::map<std::string, size_t> by_host;
  for (size_t i = 0; i < reports.size(); ++i) {
    std::string host = NovelHost(reports[i].novel);
    auto [place, added] = by_host.emplace(host, queues.size());
    if (added) queues.push_back({host, {}});
    queues[place->second].novels.push_back(i);
  }
  // A stable sort keeps first-seen order among queues of equal length, so a stays before b above.
  std::stable_sort(queues.begin(), queues.end(), [](const HostQueue& a, const HostQueue& b) {
    return a.novels.size() > b.novels.size();
  });
  return queues;
}

// Updates one novel and fills its report.
void UpdateOneNovel(Bookshelf& shelf, const std::string& shelf_trouble,
                    const UpdateOptions& options, ShelfRunListener& listener,
                    NovelRunReport* report) {
  // NovelStarted and NovelFinished come in pairs, even when the shelf could not be opened.
  listener.NovelStarted(report->novel);
  // A shelf that failed to open fails every novel with the error text from Open; fetched and
  // failed stay empty.
  if (!shelf.is_open()) {
    report->result.outcome = UpdateResult::Outcome::kShelfFailed;
    report->result.status = Utf8ToGbk("书架无法使用");
    report->result.message = shelf_trouble;
  } else {
    NovelSink sink(report->novel, listener);
    try {
      // An exception becomes kShelfFailed, yet the chapters the sink collected before it are still
      // moved into the report below.
      report->result = UpdateNovel(shelf, report->novel.id, sink, options);
    } catch (const std::exception& error) {
      report->result.outcome = UpdateResult::Outcome::kShelfFailed;
      report->result.status = Utf8ToGbk("更新中断");
      report->result.message = error.what();
    }
    report->fetched = std::move(sink.fetched);
    report->failed = std::move(sink.failed);
  }
  listener.NovelFinished(*report);
}

bool Stopped(const UpdateOptions& options) {
  // stop is optional; with none set, a run is never stopped.
  return options.stop != nullptr && options.stop->load();
}

// A novel as a report names it: its title, or its file's name.
std::string NovelName(const ShelfNovel& novel) {
  // Titles are stored in GBK; an empty title falls back to the output file's name.
  std::string title = GbkToUtf8(novel.title);
  return "《" + (title.empty() ? novel.output_file.filename().string() : title) + "》";
}

// What came of an update, in a word, then its counts.
std::string OutcomeText(const UpdateResult& result) {
  using Outcome = UpdateResult::Outcome;
  // New chapters are always counted; repaired and failed chapters only when there are any.
  std::string counts = "新增" + std::to_string(result.appended) + "章";
  if (result.repaired > 0) counts += "，补回" + std::to_string(result.repaired) + "章";
  if (result.failed > 0) counts += "，失败" + std::to_string(result.failed) + "章";
  switch (result.outcome) {
    case Outcome::kDone:
      // A finished update with no new chapters and nothing retried reports only that it is up to
      // date, without counts; outcomes not listed show the result's GBK status in UTF-8.
      if (result.new_chapters == 0 && result.retried == 0) return "已是最新";
      return "完毕：" + counts;
    case Outcome::kSomeFailed:
      return "有章节失败：" + counts;
    case Outcome::kStopped:
      return "已停止：" + counts;
    default:
      return GbkToUtf8(result.status);
  }
}

// Chapter numbers (ascending) written as runs: "第3、5-9章".
std::string ChapterRuns(std::vector<int> numbers) {
  constexpr size_t kRunsShown = 10;
  std::sort(numbers.begin(), numbers.end());
  std::string text;
  size_t runs = 0;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    // The 11th run ends the text after the first 10, marked with 等.
    if (++runs > kRunsShown) return "第" + text + "等章";
    if (!text.empty()) text += "、";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return "第" + text + "章";
}

}  // namespace

// One header line, then the fetched runs, up to kFailuresListed failure lines, a count of the
// others, and the result's message last; a failure without an address gets a placeholder.
std::vector<std::string> NovelReport(const NovelRunReport& report) {
  std::vector<std::string> lines;
  lines.push_back(NovelName(report.novel) + OutcomeText(report.result));
  if (!report.fetched.empty()) lines.push_back("    取到：" + ChapterRuns(report.fetched));
  for (size_t i = 0; i < report.failed.size() && i < kFailuresListed; ++i) {
    const ChapterProgress& chapter = report.failed[i];
    std::string address = chapter.address.empty() ? "（无地址）" : GbkToUtf8(chapter.address);
    lines.push_back("    第" + std::to_string(chapter.number) + "章失败  " + address + "  " +
                    GbkToUtf8(FailureText(chapter.failure)));
  }
  if (report.failed.size() > kFailuresListed) {
    lines.push_back("    另有" + std::to_string(report.failed.size() - kFailuresListed) +
                    "章失败");
  }
  if (!report.result.message.empty()) lines.push_back("    " + report.result.message);
  return lines;
}

// A novel counts as not updated when its outcome is none of done, some failed or stopped. Failures
// are always shown, even 0, and fewer reports than `novels` means a stop left the rest unstarted.
std::string RunSummary(const std::vector<NovelRunReport>& reports, size_t novels) {
  int appended = 0, repaired = 0, failed = 0, troubled = 0;
  for (const NovelRunReport& report : reports) {
    appended += report.result.appended;
    repaired += report.result.repaired;
    failed += report.result.failed;
    UpdateResult::Outcome outcome = report.result.outcome;
    if (outcome != UpdateResult::Outcome::kDone && outcome != UpdateResult::Outcome::kSomeFailed &&
        outcome != UpdateResult::Outcome::kStopped) {
      ++troubled;
    }
  }
  std::string text = "共" + std::to_string(reports.size()) + "本：新增" +
                     std::to_string(appended) + "章";
  if (repaired > 0) text += "，补回" + std::to_string(repaired) + "章";
  text += "，失败" + std::to_string(failed) + "章";
  if (troubled > 0) text += "；" + std::to_string(troubled) + "本未能更新";
  if (reports.size() < novels) {
    text += "；已停止，" + std::to_string(novels - reports.size()) + "本未开始";
  }
  return text;
}

std::string NovelHost(const ShelfNovel& novel) {
  return HostRegistry::HostKey(TrimAddress(novel.rule.CatalogAddress));
}

std::vector<NovelRunReport> UpdateNovels(const std::filesystem::path& shelf_file,
                                         const std::vector<std::int64_t>& novel_ids,
                                         const UpdateOptions& options, int jobs,
                                         ShelfRunListener& listener) {
  // A report exists for every id. An id the shelf lacks gets a default novel carrying that id,
  // which UpdateNovel then answers itself; whether this Open succeeds is not checked here.
  std::vector<NovelRunReport> reports(novel_ids.size());
  {
    // Scoped, so this connection closes before the workers open theirs.
    Bookshelf shelf;
    shelf.Open(shelf_file, nullptr);
    for (size_t i = 0; i < novel_ids.size(); ++i) {
      reports[i].novel = shelf.NovelById(novel_ids[i]).value_or(ShelfNovel());
      reports[i].novel.id = novel_ids[i];
    }
  }
  const std::vector<HostQueue> queues = QueuesByHost(reports);
  // char rather than vector<bool>, so threads setting different elements do not write to shared
  // bits.
  std::vector<char> started(reports.size(), 0);
  std::atomic<size_t> next_queue{0};
  auto work = [&] {
    // SQLite connections are not shared between threads: one each.
    Bookshelf shelf;
    std::string trouble;
    shelf.Open(shelf_file, &trouble);
    // Each thread claims the next unclaimed queue until none are left; the lease is held for the
    // whole queue and released when `hold` is destroyed, including on return.
    for (size_t q; (q = next_queue++) < queues.size();) {
      std::unique_ptr<HostLease> hold = HostRegistry::Shared().Hold(queues[q].host);
      for (size_t i : queues[q].novels) {
        // A stop is checked before each novel, so the novel in hand finishes and the rest stay
        // unstarted and are left out of the result.
        if (Stopped(options)) return;
        started[i] = 1;
        UpdateOneNovel(shelf, trouble, options, listener, &reports[i]);
      }
    }
  };
  // Never more threads than queues: jobs 8 with 3 hosts gives 3 threads, and jobs 0 is clamped to
  // 1. No novels means no queues and no work.
  const size_t threads = std::min(queues.size(), static_cast<size_t>(std::clamp(jobs, 1, kMaxJobs)));
  std::vector<std::thread> running;
  // The calling thread is itself one worker, so only threads - 1 are started.
  for (size_t t = 1; t < threads; ++t) running.emplace_back(work);
  if (threads > 0) work();
  for (std::thread& thread : running) thread.join();

  std::vector<NovelRunReport> done;
  // Keeps only started novels, in the order of novel_ids, whatever order the hosts ran in.
  for (size_t i = 0; i < reports.size(); ++i) {
    if (started[i]) done.push_back(std::move(reports[i]));
  }
  return done;
}

}  // namespace marrowleaf
