// Updating many novels of the shelf in one run: novels of different hosts
// side by side (at most `jobs` at a time), novels of one host one after
// another. Every request goes through its host's gate (download/host_gate.h)
// and the run holds the gate of each host it works on until that host's
// last novel is done, so the host's pause, its overload back-off and its cap
// carry over from one of its novels to the next.
#ifndef MARROWLEAF_SHELF_UPDATE_MANY_H_
#define MARROWLEAF_SHELF_UPDATE_MANY_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shelf/update.h"

namespace marrowleaf {

constexpr int kDefaultJobs = 4;
constexpr int kMaxJobs = 16;

// How one novel's update went.
struct NovelRunReport {
  ShelfNovel novel;  // as the shelf had it when the run began
  UpdateResult result;
  std::vector<int> fetched;             // numbers of the chapters fetched in this run
  std::vector<ChapterProgress> failed;  // chapters that failed in this run, in order
};

// What a front end hears of the run, from the run's threads (several at
// once: implementations must be thread-safe). The calls of one novel come
// from one thread, between its NovelStarted and its NovelFinished.
class ShelfRunListener {
 public:
  virtual ~ShelfRunListener() = default;
  virtual void NovelStarted(const ShelfNovel& novel) { (void)novel; }
  // The novel's StatusSink calls (SetStatus, OnCatalog, OnChapter).
  virtual void OnStatus(const ShelfNovel& novel, const std::string& gbk_text) {
    (void)novel, (void)gbk_text;
  }
  virtual void OnCatalog(const ShelfNovel& novel, int chapters) { (void)novel, (void)chapters; }
  virtual void OnChapter(const ShelfNovel& novel, const ChapterProgress& progress) {
    (void)novel, (void)progress;
  }
  virtual void NovelFinished(const NovelRunReport& report) { (void)report; }
};

// The host a novel's politeness is kept for: its catalog address's host.
std::string NovelHost(const ShelfNovel& novel);

// Updates the novels `novel_ids` of the shelf at `shelf_file` over the
// network (UpdateNovel with `options`), each thread with a connection to the
// shelf of its own. `jobs` (1-kMaxJobs) is the most novels updated at once.
// Once options.stop is set no novel starts and those running stop
// after the chapter in hand. Returns a report for every novel that was
// started (an id the shelf does not know gives kNoNovel), in the order of
// `novel_ids`.
std::vector<NovelRunReport> UpdateNovels(const std::filesystem::path& shelf_file,
                                         const std::vector<std::int64_t>& novel_ids,
                                         const UpdateOptions& options, int jobs,
                                         ShelfRunListener& listener);

// Failed chapters a novel's report lists; the rest are counted.
constexpr size_t kFailuresListed = 20;

// A novel's part of a run's report (UTF-8 lines): 《title》 and what came of
// it with its counts (new chapters, failed ones fetched now, failed), the
// numbers of the chapters fetched, then each failed chapter with its address
// and why (at most kFailuresListed), and what a refusal means. Titles,
// addresses and reasons come from the pages as they are: a terminal must
// make their control characters harmless.
std::vector<std::string> NovelReport(const NovelRunReport& report);

// The line that closes a run's report: novels updated, chapters new and
// failed in all, and how many of the `novels` asked for a stop left out.
std::string RunSummary(const std::vector<NovelRunReport>& reports, size_t novels);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_UPDATE_MANY_H_
