// One update of one novel as it goes from step to step (shelf/update.cpp),
// for the steps in other files (the book's). Not for use outside shelf/.
#ifndef MARROWLEAF_SHELF_UPDATE_RUN_H_
#define MARROWLEAF_SHELF_UPDATE_RUN_H_

#include <optional>
#include <string>
#include <vector>

#include "download/catalog.h"
#include "shelf/update.h"

namespace marrowleaf {

struct UpdateRun {
  UpdateRun(Bookshelf& shelf, StatusSink& status, PageFetcher& fetcher,
            const UpdateOptions& options, ShelfNovel novel);

  Bookshelf& shelf;
  StatusSink& status;
  PageFetcher& fetcher;
  const UpdateOptions& options;
  ShelfNovel novel;
  FixedRuleSource fields;
  WorkerOptions worker;  // the fetches: retries, pauses, parallel, stop
  NovelFileFactory make_file;
  bool book = false;           // an EPUB
  bool append_only = false;    // a changed file, forced: nothing replaced or cut
  std::uint64_t tail = 0;      // unrecorded bytes after the last entry, judged later
  std::optional<CatalogResult> catalog;  // read already (a new novel's)
  NovelInfo info;
  std::vector<PlannedChapter> plan;  // new chapters, numbered after the last
  std::vector<ShelfChapter> retry;   // chapters that failed before
  int total = 0;                     // the last chapter's number after the update
  int handled_new = 0;               // new chapters taken in hand
  UpdateResult result;

  bool Stopped() const { return worker.stop != nullptr && worker.stop->load(); }
  // Ends the run with `outcome`: the status (GBK) goes to the sink, the
  // message (UTF-8) says what it means. Returns false, for `return
  // Finish(...)` in a step.
  bool Finish(UpdateResult::Outcome outcome, std::string gbk_status,
              std::string message = std::string());
  // Ends the run because the file cannot be written: "无法写入输出文件：" +
  // why.
  bool CannotWrite(const std::string& why);
  // Ends the run as it went: stopped, some failed, up to date or done.
  void Conclude();
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_UPDATE_RUN_H_
