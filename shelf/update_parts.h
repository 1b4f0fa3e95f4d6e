// The pieces of an update that the text file's path (update.cpp) and the
// book's path (update_book.cpp) share. Private to shelf/.
#ifndef MARROWLEAF_SHELF_UPDATE_PARTS_H_
#define MARROWLEAF_SHELF_UPDATE_PARTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "download/epub_store.h"
#include "download/novel_file.h"
#include "download/worker.h"
#include "shelf/bookshelf.h"
#include "shelf/update.h"

namespace marrowleaf {

// Whether the stop flag is set.
bool Stopped(const WorkerOptions& options);

// Sets the outcome and final status of `result` (and its message, when
// given), sends the status and returns the result.
UpdateResult Finish(StatusSink& status, UpdateResult result, UpdateResult::Outcome outcome,
                    std::string gbk_status, std::string message = std::string());

// The final outcome and status of a run that got as far as fetching:
// stopped, some failed, up to date or done.
UpdateResult Conclude(StatusSink& status, UpdateResult result, const WorkerOptions& worker,
                      int handled_new, int to_retry);

// Fetches again a chapter that failed before, cuts it and hands it to
// `store`; says how it went, as a download's chapter would (a store that
// fails makes it a failed chapter too).
ChapterProgress RefetchChapter(
    const ShelfChapter& row, int total, PageFetcher& fetcher, const WorkerOptions& worker,
    RuleFieldSource& fields, StatusSink& status,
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
// when the store holds something new.
UpdateResult UpdateBook(Bookshelf& shelf, const ShelfNovel& novel, const NovelInfo& info,
                        BookState& state, const std::vector<ShelfChapter>& unfetchable,
                        const std::vector<ShelfChapter>& retry,
                        const std::vector<PlannedChapter>& plan, int total,
                        RuleFieldSource& fields, StatusSink& status, const WorkerOptions& worker,
                        PageFetcher& fetcher, UpdateResult result);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_UPDATE_PARTS_H_
