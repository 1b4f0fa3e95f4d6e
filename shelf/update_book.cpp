// The book's part of an update: its chapter store brought to agree with the
// shelf, chapters fetched again or anew into the store, the book rebuilt.
#include <algorithm>
#include <set>

#include "download/epub_file.h"
#include "shelf/recording_file.h"
#include "shelf/update_parts.h"
#include "text/gbk.h"

namespace marrowleaf {

using Outcome = UpdateResult::Outcome;

namespace {

// A chapter document in a book's chapter store, as EpubNovelFile names it:
// "<number>.xhtml".
struct StoredDocument {
  int number = 0;
  std::filesystem::path file;
};

std::vector<StoredDocument> StoredDocuments(const std::filesystem::path& store,
                                            std::error_code* failure) {
  std::vector<StoredDocument> documents;
  for (std::filesystem::directory_iterator it(store, *failure), end; !*failure && it != end;
       it.increment(*failure)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(".xhtml") || name.size() == 6) continue;
    std::string_view digits(name.data(), name.size() - 6);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9 || digits[0] == '0') {
      continue;
    }
    documents.push_back({std::stoi(std::string(digits)), it->path()});
  }
  return documents;
}

}  // namespace

// Brings a book's chapter store and the shelf to agree: documents no record
// names (stored by a download cut short before it recorded them) are removed,
// recorded chapters whose documents are gone are listed to be made again.
// A book or store that is gone: kFileMissing unless `force` (then anew).
UpdateResult::Outcome PrepareBook(Bookshelf& shelf, const ShelfNovel& novel, bool force, BookState* state,
                    std::uint64_t* cut_back, std::string* error) {
  const std::filesystem::path& book = novel.output_file;
  const std::filesystem::path store = EpubChapterStore(book);
  std::error_code ec;
  ShelfExtent extent = shelf.Extent(novel.id);
  if (extent.entries == 0) {
    state->fresh = true;
    return Outcome::kDone;
  }
  const bool has_book = std::filesystem::exists(book, ec);
  const bool has_store = std::filesystem::is_directory(store, ec);
  if (!has_book || !has_store) {
    if (!force) {
      *error = !has_book
                   ? book.string() + " was deleted or moved (or its first download ended before "
                     "the book was written); update --force downloads the novel anew"
                   : "the chapter store " + store.string() + " of " + book.string() +
                         " is gone, so the book cannot be rebuilt; update --force downloads "
                         "the novel anew";
      return Outcome::kFileMissing;
    }
    if (!shelf.ResetNovel(novel.id, 0, error)) return Outcome::kShelfFailed;
    state->fresh = true;
    return Outcome::kDone;
  }
  std::vector<ShelfChapter> rows = shelf.Chapters(novel.id);
  std::set<int> recorded;
  for (const ShelfChapter& row : rows) recorded.insert(row.number);
  std::error_code failure;
  std::vector<StoredDocument> documents = StoredDocuments(store, &failure);
  if (failure) {
    *error = "cannot read " + store.string() + ": " + failure.message();
    return Outcome::kCannotWrite;
  }
  std::set<int> stored;
  const auto book_time = std::filesystem::last_write_time(book, ec);
  for (const StoredDocument& document : documents) {
    if (!recorded.count(document.number)) {
      std::uintmax_t size = std::filesystem::file_size(document.file, ec);
      if (!std::filesystem::remove(document.file, failure)) {
        *error = "cannot remove " + document.file.string() + ": " + failure.message();
        return Outcome::kCannotWrite;
      }
      *cut_back += ec ? 0 : size;
      state->rebuild = true;
      continue;
    }
    stored.insert(document.number);
    if (std::filesystem::last_write_time(document.file, ec) > book_time) state->rebuild = true;
  }
  for (ShelfChapter& row : rows) {
    if (stored.count(row.number)) continue;
    state->lost_numbers.insert(row.number);
    state->lost.push_back(std::move(row));
  }
  return Outcome::kDone;
}


// The book's part of an update (see PrepareBook): every document changed
// in the store through one EpubNovelFile, which rebuilds the book once when
// it closes.
bool UpdateBook(UpdateRun& run, const BookState& state,
                const std::vector<ShelfChapter>& unfetchable) {
  Bookshelf& shelf = run.shelf;
  const ShelfNovel& novel = run.novel;
  const std::vector<ShelfChapter>& retry = run.retry;
  const std::vector<PlannedChapter>& plan = run.plan;
  UpdateResult& result = run.result;
  const std::filesystem::path& book = novel.output_file;
  std::string why;
  if (plan.empty() && retry.empty() && unfetchable.empty()) {
    // Nothing to fetch; a rebuild cut short (or documents removed) is made up.
    if (state.rebuild && !RebuildEpub(EpubChapterStore(book), book, &why)) {
      return run.CannotWrite(why);
    }
    shelf.Touch(novel.id, nullptr);
    run.Conclude();
    return true;
  }
  std::unique_ptr<NovelFile> inner =
      run.make_file(novel.output_format, state.fresh ? NovelFileMode::kNew : NovelFileMode::kUpdate);
  RecordingNovelFile recorder(*inner, &shelf, novel);
  recorder.UseNovel(novel.id);
  if (!recorder.Open(book, run.info, &why)) {
    return run.CannotWrite(why);
  }
  std::vector<ShelfChapter> replaced;
  auto store = [&](const ShelfChapter& row, const NovelChapter& chapter, std::string* error) {
    EntryPlace place;
    if (!inner->Append(chapter, &place, error)) return false;
    ShelfChapter now = row;
    now.fetched = !chapter.failed;
    now.reason = chapter.failed ? GbkToUtf8(chapter.reason) : std::string();
    now.offset = place.offset;
    now.length = place.length;
    now.checksum = EntryChecksum(EpubChapterDocument(chapter));
    now.fetched_at = ShelfNow();
    replaced.push_back(std::move(now));
    return true;
  };
  for (const ShelfChapter& row : unfetchable) {
    NovelChapter chapter;
    chapter.number = row.number;
    chapter.failed = true;
    chapter.reason = Utf8ToGbk(row.reason);
    if (!store(row, chapter, &why)) {
      recorder.Close(nullptr);
      return run.CannotWrite(why);
    }
  }
  // Chapters fetched again replace their documents in the store.
  for (const ShelfChapter& row : retry) {
    if (run.Stopped()) break;
    ++result.retried;
    ChapterProgress progress = RefetchChapter(
        run, row,
        [&](const NovelChapter& chapter, std::string* error) { return store(row, chapter, error); });
    if (!progress.failed()) ++result.repaired;
    if (progress.failed()) {
      ++result.failed;
      if (state.lost_numbers.count(row.number)) {
        // Its document was gone: it gets a failed chapter's document.
        NovelChapter chapter;
        chapter.number = row.number;
        chapter.address = row.address;
        chapter.failed = true;
        chapter.reason = FailureText(progress.failure);
        std::string write_error;
        if (!store(row, chapter, &write_error)) {
          recorder.Close(nullptr);
          return run.CannotWrite(write_error);
        }
      } else {
        shelf.UpdateFailure(row.id, GbkToUtf8(FailureText(progress.failure)), nullptr);
      }
    }
    run.status.OnChapter(progress);
  }
  if (!replaced.empty() && !shelf.ReplaceEntryStates(novel.id, replaced, &why)) {
    result.message = "the bookshelf could not be updated: " + why;
  }
  // New chapters after the last.
  if (!plan.empty() && !run.Stopped()) {
    ChaptersResult chapters = DownloadChapters(plan, run.total, run.fields, run.status,
                                               run.worker, run.fetcher, recorder);
    run.handled_new = chapters.handled;
    result.appended = chapters.written;
    result.failed += chapters.failed;
  }
  // The book rebuilt once, with everything the store holds now.
  if (!recorder.Close(&why)) {
    return run.CannotWrite(why);
  }
  if (!recorder.shelf_error().empty()) {
    result.message = "the bookshelf could not be updated: " + recorder.shelf_error();
  }
  shelf.Touch(novel.id, nullptr);
  run.Conclude();
  return true;
}


}  // namespace marrowleaf
