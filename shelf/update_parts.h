// The pieces of an update that the text file's path (update.cpp) and the
// book's path (update_book.cpp) share. Private to shelf/.
#ifndef MARROWLEAF_SHELF_UPDATE_PARTS_H_
#define MARROWLEAF_SHELF_UPDATE_PARTS_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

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
  bool fresh = false;  // download anew: the store's old chapters go
  bool rebuild = false;  // the book is older than its store's documents
  std::vector<ShelfChapter> lost;  // recorded chapters whose documents are gone
  std::set<int> lost_numbers;      // their numbers
};

// Brings a book's chapter store and the shelf to agree: documents no record
// names (stored by a download cut short before it recorded them) are removed,
// recorded chapters whose documents are gone are listed to be made again.
// A book or store that is gone: kFileMissing unless `force` (then anew).
UpdateResult::Outcome PrepareBook(Bookshelf& shelf, const ShelfNovel& novel, bool force,
                                  BookState* state, std::uint64_t* cut_back,
                                  std::string* error);

// The book's part of an update (see PrepareBook): every chapter changed or
// added goes into the book's store, and the book is written once at the end.
UpdateResult UpdateBook(Bookshelf& shelf, const ShelfNovel& novel, const NovelInfo& info,
                        const BookState& state, const std::vector<ShelfChapter>& unfetchable,
                        const std::vector<ShelfChapter>& retry,
                        const std::vector<PlannedChapter>& plan, int total,
                        RuleFieldSource& fields, StatusSink& status, const WorkerOptions& worker,
                        PageFetcher& fetcher, const NovelFileFactory& make_file,
                        UpdateResult result);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_UPDATE_PARTS_H_
