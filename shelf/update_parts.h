// The pieces of an update that the text file's path (update.cpp) and the
// book's path (update_book.cpp) share. Private to shelf/.
#ifndef MARROWLEAF_SHELF_UPDATE_PARTS_H_
#define MARROWLEAF_SHELF_UPDATE_PARTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "download/epub_store.h"
#include "download/novel_file.h"
#include "download/worker.h"
#include "shelf/bookshelf.h"
#include "download/catalog.h"
#include "shelf/update.h"

namespace marrowleaf {

// One update of one novel as it goes from step to step.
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

// Fetches again a chapter that failed before, cuts it and hands it to
// `store`; says how it went, as a download's chapter would (a store that
// fails makes it a failed chapter too).
ChapterProgress RefetchChapter(
    UpdateRun& run, const ShelfChapter& row,
    const std::function<bool(const NovelChapter&, std::string*)>& store);

// What a book's update starts from.
struct BookState {
  std::unique_ptr<EpubChapterStore> store;  // open and locked
  bool fresh = false;  // download anew: the book's old chapters go
  std::vector<ShelfChapter> lost;  // recorded chapters the store lacks
  std::set<int> lost_numbers;      // their numbers
};

// Brings the book's chapter store and the shelf to agree: chapters no record
// names (stored by a download cut short before it recorded them) are left
// out, recorded chapters the store lacks are listed to be made again. A
// first download cut short goes on from the chapters it spooled. A book
// that is gone: kFileMissing unless `force` (then anew). Opens and locks
// the store (state->store) on every path but kFileMissing and failures.
UpdateResult::Outcome PrepareBook(Bookshelf& shelf, const ShelfNovel& novel, bool force,
                                  BookState* state, std::uint64_t* cut_back,
                                  std::string* error);

// The book's part of an update (see PrepareBook): every chapter changed or
// added goes into the book's store, and the book is written once at the end
// when the store holds something new. `unfetchable` are lost chapters whose
// links gave no address: they get a failed chapter's document. Ends the run
// (UpdateRun::Finish or Conclude).
bool UpdateBook(UpdateRun& run, BookState& state, const std::vector<ShelfChapter>& unfetchable);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_UPDATE_PARTS_H_
