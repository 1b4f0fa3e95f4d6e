// The book's part of an update: the book's chapter store brought to agree
// with the shelf, chapters fetched again or anew into the store, the book
// written once at the end.
#include <set>

#include "download/epub_file.h"
#include "shelf/recording_file.h"
#include "shelf/update_parts.h"
#include "text/gbk.h"

namespace marrowleaf {

using Outcome = UpdateResult::Outcome;

namespace {

// Chapters stored in the book in the place of recorded ones (failed before,
// or lost), with their new records, for the shelf to learn in one go.
class BookRepairs {
 public:
  explicit BookRepairs(NovelFile& file) : file_(file) {}

  bool Store(const ShelfChapter& row, const NovelChapter& chapter, std::string* error) {
    EntryPlace place;
    if (!file_.Append(chapter, &place, error)) return false;
    ShelfChapter now = row;
    now.fetched = !chapter.failed;
    now.reason = chapter.failed ? GbkToUtf8(chapter.reason) : std::string();
    now.offset = place.offset;
    now.length = place.length;
    now.checksum = place.checksum;
    now.fetched_at = ShelfNow();
    replaced_.push_back(std::move(now));
    return true;
  }

  // A failed chapter's document for `row`, saying `reason` (GBK).
  bool StoreFailed(const ShelfChapter& row, std::string reason, std::string* error) {
    NovelChapter chapter;
    chapter.number = row.number;
    chapter.address = row.address;
    chapter.failed = true;
    chapter.reason = std::move(reason);
    return Store(row, chapter, error);
  }

  const std::vector<ShelfChapter>& replaced() const { return replaced_; }

 private:
  NovelFile& file_;
  std::vector<ShelfChapter> replaced_;
};

// Fetches again the chapters the run retries into the book. A chapter whose
// document was lost and that fails again gets a failed chapter's document,
// so the book has no hole. False when the book cannot be written (*error).
bool RepairBookChapters(UpdateRun& run, const BookState& state, BookRepairs& repairs,
                        std::string* error) {
  UpdateResult& result = run.result;
  for (const ShelfChapter& row : run.retry) {
    if (run.Stopped()) break;
    ChapterProgress progress =
        RefetchChapter(run, row, [&](const NovelChapter& chapter, std::string* why) {
          return repairs.Store(row, chapter, why);
        });
    // Stopped before its page came: not tried, nothing stored.
    if (progress.failure.kind == PageFailure::Kind::kStopped) break;
    ++result.retried;
    if (!progress.failed()) {
      ++result.repaired;
    } else {
      ++result.failed;
      if (state.lost_numbers.count(row.number)) {
        if (!repairs.StoreFailed(row, FailureText(progress.failure), error)) return false;
      } else {
        run.shelf.UpdateFailure(row.id, GbkToUtf8(FailureText(progress.failure)), nullptr);
      }
    }
    run.status.OnChapter(progress);
  }
  return true;
}

}  // namespace

// Brings the book's chapter store and the shelf to agree: chapters no record
// names (stored by a download cut short before it recorded them) are left
// out, recorded chapters the store lacks are listed to be made again. A
// first download cut short goes on from the chapters it spooled. A book
// that is gone: kFileMissing unless `force` (then anew).
UpdateResult::Outcome PrepareBook(Bookshelf& shelf, const ShelfNovel& novel, bool force,
                                  BookState* state, std::uint64_t* cut_back,
                                  std::string* error) {
  const std::filesystem::path& book = novel.output_file;
  state->store = std::make_unique<EpubChapterStore>();
  EpubChapterStore& store = *state->store;
  if (shelf.Extent(novel.id).entries == 0) {
    state->fresh = true;
    return store.Open(book, EpubStart::kAfresh, error) ? Outcome::kDone : Outcome::kCannotWrite;
  }
  if (!store.Open(book, EpubStart::kKeep, error)) return Outcome::kCannotWrite;
  std::error_code ec;
  if (store.Chapters().empty() && !std::filesystem::exists(book, ec)) {
    if (!force) {
      *error = book.string() + " 已被删除或移走；update --force 会重新下载整部小说";
      return Outcome::kFileMissing;
    }
    if (!shelf.ResetNovel(novel.id, 0, error)) return Outcome::kShelfFailed;
    state->fresh = true;
    return Outcome::kDone;
  }
  std::vector<ShelfChapter> rows = shelf.Chapters(novel.id);
  std::set<int> recorded;
  for (const ShelfChapter& row : rows) recorded.insert(row.number);
  std::string document;
  for (int number : store.Chapters()) {
    if (recorded.count(number)) continue;
    if (store.Read(number, &document, nullptr)) *cut_back += document.size();
    store.Drop(number);
  }
  for (ShelfChapter& row : rows) {
    if (store.Has(row.number)) continue;
    state->lost_numbers.insert(row.number);
    state->lost.push_back(std::move(row));
  }
  return Outcome::kDone;
}

// The book's part of an update (see PrepareBook): every chapter changed
// goes into the book's store through one EpubNovelFile, which writes the
// book once when it closes.
bool UpdateBook(UpdateRun& run, BookState& state, const std::vector<ShelfChapter>& unfetchable) {
  Bookshelf& shelf = run.shelf;
  const ShelfNovel& novel = run.novel;
  UpdateResult& result = run.result;
  std::string why;
  EpubNovelFile inner(*state.store, state.fresh ? EpubMode::kNew : EpubMode::kContinue);
  RecordingNovelFile recorder(inner, &shelf, novel);
  recorder.UseNovel(novel.id);
  if (!recorder.Open(novel.output_file, run.info, &why)) return run.CannotWrite(why);
  BookRepairs repairs(inner);
  for (const ShelfChapter& row : unfetchable) {
    if (!repairs.StoreFailed(row, Utf8ToGbk(row.reason), &why)) return run.CannotWrite(why);
  }
  if (!RepairBookChapters(run, state, repairs, &why)) return run.CannotWrite(why);
  if (!repairs.replaced().empty() &&
      !shelf.ReplaceEntryStates(novel.id, repairs.replaced(), &why)) {
    result.message = "书架无法更新：" + why;
  }
  // New chapters after the last.
  if (!run.plan.empty() && !run.Stopped()) {
    ChaptersResult chapters = DownloadChapters(run.plan, run.total, run.fields, run.status,
                                               run.worker, run.fetcher, recorder);
    run.handled_new = chapters.handled;
    result.appended = chapters.written;
    result.failed += chapters.failed;
  }
  // The book written once, with everything the store holds now (also a
  // book a run cut short left to write).
  if (!recorder.Close(&why)) return run.CannotWrite(why);
  if (!recorder.shelf_error().empty()) {
    result.message = "书架无法更新：" + recorder.shelf_error();
  }
  shelf.Touch(novel.id, nullptr);
  run.Conclude();
  return true;
}

}  // namespace marrowleaf
