/*
 * Runs one update of a novel on the shelf. It takes the novel's catalog and file locks, applies
 * this run's settings, brings the file and shelf into agreement, and reads the catalog to plan new
 * chapters and retries. It then settles unrecorded trailing bytes, puts refetched failed chapters
 * in place with one rewrite, and appends the new chapters. Every step shares one UpdateRun holding
 * the shelf, fetcher, plan, retry list and result. A step that ends the run returns Finish's
 * false, so RunSteps stops at the first such step. EPUB books go through PrepareBook and
 * UpdateBook instead. UpdateNewNovel reads the catalog under the catalog lock alone, adds the
 * novel and adopts any existing file, and only then takes the file lock.
 */
#include "shelf/update.h"

#include <algorithm>
#include <unordered_set>

#include "download/chapter_link.h"
#include "download/chapter_paging.h"
#include "download/output_file.h"
#include "download/output_format.h"
#include "download/polite_fetcher.h"
#include "shelf/recording_file.h"
#include "shelf/text_file_check.h"
#include "shelf/text_rewrite.h"
#include "shelf/update_parts.h"
#include "text/gbk.h"
#include "text/posix_file.h"
#include "web/url.h"

namespace marrowleaf {

using Outcome = UpdateResult::Outcome;

// When the options supply no file factory, MakeShelfNovelFile is used.
UpdateRun::UpdateRun(Bookshelf& shelf_in, StatusSink& status_in, PageFetcher& fetcher_in,
                     const UpdateOptions& options_in, ShelfNovel novel_in)
    : shelf(shelf_in),
      status(status_in),
      fetcher(fetcher_in),
      options(options_in),
      novel(std::move(novel_in)),
      fields(novel.rule),
      make_file(options.make_file ? options.make_file : MakeShelfNovelFile) {
  worker.firstRetryPause = options.first_retry_pause;
  worker.laterRetryPause = options.later_retry_pause;
  worker.timeoutSeconds = options.timeout_seconds;
  worker.maxPageBytes = options.max_page_bytes;
  worker.stop = options.stop;
  result.output_file = novel.output_file;
}

// Finish always returns false, so a step can end with `return run.Finish(...)`. An empty `message`
// keeps one set earlier. For example, a shelf error noted by AppendNewChapters survives Conclude.
bool UpdateRun::Finish(Outcome outcome, std::string gbk_status, std::string message) {
  result.outcome = outcome;
  result.status = std::move(gbk_status);
  if (!message.empty()) result.message = std::move(message);
  status.SetStatus(result.status);
  return false;
}

bool UpdateRun::CannotWrite(const std::string& why) {
  // The status line is GBK for display, while the message keeps `why` in UTF-8.
  return Finish(Outcome::kCannotWrite, Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(why), why);
}

void UpdateRun::Conclude() {
  // A stop counts only when work was left: fewer new chapters handled than planned, or fewer
  // retries tried than queued. A stop after all of it was handled is reported as a normal finish.
  if (Stopped() && (handled_new < result.new_chapters ||
                    result.retried < static_cast<int>(retry.size()))) {
    Finish(Outcome::kStopped, Utf8ToGbk("已停止，已写入") +
                                  std::to_string(result.appended + result.repaired) +
                                  Utf8ToGbk("章"));
  } else if (result.failed > 0) {
    Finish(Outcome::kSomeFailed, Utf8ToGbk("完毕，新增") + std::to_string(result.appended) +
                                     Utf8ToGbk("章，") + std::to_string(result.failed) +
                                     Utf8ToGbk("章失败"));
  } else if (result.new_chapters == 0 && result.retried == 0) {
    Finish(Outcome::kDone, Utf8ToGbk("已是最新"));
  } else {
    Finish(Outcome::kDone,
           Utf8ToGbk("完毕，新增") + std::to_string(result.appended) + Utf8ToGbk("章"));
  }
}

// A failed fetch returns before `store` is called. A failure inside `store` becomes a write
// failure carrying its error text.
ChapterProgress RefetchChapter(
    UpdateRun& run, const ShelfChapter& row,
    const std::function<bool(const NovelChapter&, std::string*)>& store) {
  ChapterProgress progress;
  progress.number = row.number;
  progress.total = run.total;
  progress.address = row.address;
  std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(run.fields);
  FetchedPage page = FetchChapter(run.fetcher, row.address, std::string(), paging.get(),
                                  run.worker, &run.status, &progress.failure);
  if (progress.failed()) return progress;
  NovelChapter chapter = CutChapter(row.number, row.address, page, run.fields);
  progress.title = chapter.title;
  run.status.SetStatus(progress.title);
  std::string write_error;
  if (!store(chapter, &write_error)) {
    progress.failure.kind = PageFailure::Kind::kWrite;
    progress.failure.detail = write_error;
  }
  return progress;
}

namespace {

// Tails larger than 256 MiB are not read and are judged to be the user's.
constexpr std::uint64_t kMaxTrailingEntry = 256ull << 20;

// The settings given for this run become the novel's; the fetches use them.
bool ApplySettings(UpdateRun& run) {
  ShelfNovel& novel = run.novel;
  const UpdateOptions& options = run.options;
  if (options.delay_ms && *options.delay_ms != novel.delay_ms) {
    novel.delay_ms = *options.delay_ms;
    run.shelf.SetDelay(novel.id, novel.delay_ms, nullptr);
  }
  if (options.parallel) {
    // The value is clamped before it is compared and stored. For example, a requested 0 becomes 1.
    int parallel = std::clamp(*options.parallel, 1, kMaxParallel);
    if (parallel != novel.parallel) {
      novel.parallel = parallel;
      run.shelf.SetParallel(novel.id, novel.parallel, nullptr);
    }
  }
  if (options.retries && *options.retries != novel.retries) {
    novel.retries = *options.retries;
    run.shelf.SetRetries(novel.id, novel.retries, nullptr);
  }
  run.worker.retries = novel.retries;
  // The stored value is clamped again, because the shelf may hold a value from before.
  run.worker.parallel = std::clamp(novel.parallel, 1, kMaxParallel);
  run.worker.outputFolder = novel.output_file.parent_path();
  // A factory that gives no file for this format in update mode means the format cannot be
  // updated. The object made here serves only as that test.
  if (!run.make_file(novel.output_format, NovelFileMode::kUpdate)) {
    return run.Finish(Outcome::kUnsupportedFormat,
                      Utf8ToGbk("此格式不能更新：") + novel.output_format,
                      novel.output_format + " 格式的小说不能更新");
  }
  run.book = ParseOutputFormat(novel.output_format) == OutputFormat::kEpub;
  return true;
}

// Brings a text file and the shelf to agree before anything is fetched: a
// rewrite cut short is finished, a link put in the file's place is refused,
// every recorded entry is checked. Bytes after the last entry are judged
// once the catalog says what would be there (SettleTail).
bool ReconcileTextFile(UpdateRun& run) {
  ShelfNovel& novel = run.novel;
  const std::filesystem::path& file = novel.output_file;
  std::string why;
  // A rewrite cut short is finished first, so every check below sees the file the shelf describes.
  if (!FinishPendingRewrite(run.shelf, novel, &why)) {
    return run.Finish(Outcome::kFileChanged, Utf8ToGbk("文件已被改动，未更新"), why);
  }
  FileAtPath at = LookAtPath(file);
  // Links are judged before anything reads through the path.
  if (!TrustedPath(at, novel.identity)) {
    return run.Finish(Outcome::kFileChanged, Utf8ToGbk("文件已被换成指向别处的链接，未更新"),
                      file.string() + " 现在是一个符号链接，指向的不是书架记录的那个文件；"
                      "为免写进别的文件，未更新（--force 也不会写入）");
  }
  ShelfExtent extent = run.shelf.Extent(novel.id);
  if (!at.exists) {
    // No file and nothing recorded is a novel not yet downloaded, and there is nothing to
    // reconcile.
    if (extent.entries == 0 && novel.base_size == 0) return true;
    if (!run.options.force) {
      return run.Finish(Outcome::kFileMissing, Utf8ToGbk("文件已不存在"),
                        file.string() + " 已被删除或移走；update --force 会重新下载整部小说");
    }
    // When forced, the shelf's record of the novel is reset, so the whole novel is downloaded
    // again.
    if (!run.shelf.ResetNovel(novel.id, 0, &why)) {
      return run.Finish(Outcome::kShelfFailed, Utf8ToGbk("书架无法更新"), why);
    }
    novel.base_size = 0;
    return true;
  }
  // A file shorter than the recorded end is judged without reading. Otherwise every recorded entry
  // is read and checked.
  std::string changed = at.size < extent.end
                            ? file.string() + " 比书架记录的短"
                            : VerifyEntries(file, run.shelf.Chapters(novel.id));
  if (changed.empty()) {
    // A file whose entries all verify is accepted under a new identity too, and that identity is
    // recorded.
    if (at.identity != novel.identity) run.shelf.SetFileIdentity(novel.id, at.identity, nullptr);
    // Here `at.size` is at least `extent.end`, so this is the count of bytes after the last
    // recorded entry.
    run.tail = at.size - extent.end;
    return true;
  }
  if (!run.options.force) {
    return run.Finish(Outcome::kFileChanged, Utf8ToGbk("文件已被改动，未追加"),
                      changed + "；什么也没有追加（update --force 只追加新章节）");
  }
  // When forced over a changed file, the run only appends. PlanFromCatalog queues no retries and
  // SettleTail leaves the tail alone.
  run.append_only = true;
  return true;
}

// Reads the catalog (unless a new novel's was read already) and plans: the
// addresses the shelf does not know, in catalog order, numbered after the
// last chapter, and the chapters that failed before.
bool PlanFromCatalog(UpdateRun& run) {
  // UpdateNewNovel may have read the catalog already. It is used once and then reset.
  if (!run.catalog) run.catalog = ReadCatalog(run.fetcher, run.fields, run.worker, run.status);
  CatalogResult catalog = std::move(*run.catalog);
  run.catalog.reset();
  switch (catalog.outcome) {
    case CatalogResult::Outcome::kRead:
      break;
    case CatalogResult::Outcome::kFetchFailed:
      return run.Finish(Outcome::kCatalogFailed, catalog.status);
    case CatalogResult::Outcome::kStopped:
      return run.Finish(Outcome::kStopped, catalog.status);
    case CatalogResult::Outcome::kEngineError:
      return run.Finish(Outcome::kExpressionFailed, catalog.status);
    case CatalogResult::Outcome::kBadPattern:
    case CatalogResult::Outcome::kNoLinks:
      return run.Finish(Outcome::kNoLinks, catalog.status);
  }
  run.info = catalog.info;
  // A title kept on the shelf takes precedence over the catalog's.
  if (!run.novel.title.empty()) run.info.title = run.novel.title;
  std::vector<ShelfChapter> rows = run.shelf.Chapters(run.novel.id);
  std::unordered_set<std::string> known;
  int last_number = 0;
  for (const ShelfChapter& row : rows) {
    known.insert(row.address);
    last_number = std::max(last_number, row.number);
  }
  for (const std::string& link : catalog.links) {
    std::string address = ChapterAddress(run.info.catalog_address, link);
    // The `known` set also drops links the catalog repeats, and links that give no address are
    // skipped.
    if (address.empty() || !known.insert(address).second) continue;
    // Numbering goes on from the highest number on the shelf. For example, with rows 1 to 40 and
    // two unknown links, the plan is 41 and 42.
    run.plan.push_back({++last_number, std::move(address)});
  }
  if (!run.append_only) {
    for (ShelfChapter& row : rows) {
      // Failed rows without an address cannot be fetched again and are not retried.
      if (!row.fetched && !row.address.empty()) run.retry.push_back(std::move(row));
    }
  }
  run.total = last_number;
  run.result.new_chapters = static_cast<int>(run.plan.size());
  return true;
}

// The entries the novel's file would hold for a chapter: the entry of its
// page as fetched now, and that of a failed chapter. Made through the
// novel's own file type in the scratch file, so they are byte for byte what
// an append writes.
class ExpectedEntries {
 public:
  // The scratch file is removed when this object goes. RepairFailedEntries uses the same path
  // later.
  explicit ExpectedEntries(UpdateRun& run) : run_(run), scratch_(EntriesScratchPath(run.novel.output_file)) {}
  ~ExpectedEntries() {
    std::error_code ec;
    std::filesystem::remove(scratch_, ec);
  }

  // False when they cannot be made (the scratch file cannot be written).
  bool Make(const PlannedChapter& planned, std::vector<std::string>* entries, bool* fetched) {
    std::error_code ec;
    // Each Make starts from a new scratch file, so the entries come out as the format writes them
    // into a fresh file.
    std::filesystem::remove(scratch_, ec);
    std::unique_ptr<NovelFile> file = run_.make_file(run_.novel.output_format, NovelFileMode::kUpdate);
    if (!file->Open(scratch_, run_.info, &error_)) return false;
    PageFailure failure;
    std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(run_.fields);
    // The page is fetched without a status sink, so this check shows no progress.
    FetchedPage page = FetchChapter(run_.fetcher, planned.address, std::string(), paging.get(),
                                    run_.worker, nullptr, &failure);
    *fetched = !failure.failed();
    NovelChapter failed;
    failed.number = planned.number;
    failed.address = planned.address;
    failed.failed = true;
    // The failed chapter's entry is always made first, and the fetched one follows only when its
    // page came. The tail may hold either.
    std::vector<NovelChapter> chapters = {failed};
    if (*fetched) {
      chapters.push_back(CutChapter(planned.number, planned.address, page, run_.fields));
    }
    entries->clear();
    for (const NovelChapter& chapter : chapters) {
      EntryPlace place;
      std::string bytes;
      // Each entry is read back from the scratch file, so it is byte for byte what the format
      // wrote.
      if (!file->Append(chapter, &place, &error_) ||
          !ReadRange(scratch_, place.offset, place.length, &bytes, &error_)) {
        return false;
      }
      entries->push_back(std::move(bytes));
    }
    return file->Close(&error_);
  }
  const std::string& error() const { return error_; }

 private:
  UpdateRun& run_;
  std::filesystem::path scratch_;
  std::string error_;
};

enum class TailOwner { kProgram, kUser, kUnknown };

// Whose the bytes after the last recorded entry are: the program's when
// they are the entries it would write for the next planned chapters (the
// last perhaps torn), or zero bytes. kUnknown when a page needed to tell
// could not be fetched.
TailOwner JudgeTail(UpdateRun& run, std::string bytes, std::string* error) {
  TrailingBytes tail(std::move(bytes));
  ExpectedEntries expected(run);
  std::vector<std::string> entries;
  for (const PlannedChapter& planned : run.plan) {
    // Nothing left, or only zero bytes left, before the next planned chapter is what a power cut
    // leaves, and counts as the program's.
    if (tail.RestIsZero()) return TailOwner::kProgram;
    bool fetched = false;
    if (!expected.Make(planned, &entries, &fetched)) {
      *error = expected.error();
      return TailOwner::kUnknown;
    }
    TrailingBytes::Match best = TrailingBytes::Match::kDiffers;
    size_t whole = 0;
    for (const std::string& entry : entries) {
      TrailingBytes::Match match = tail.Compare(entry);
      if (match == TrailingBytes::Match::kWhole) whole = entry.size();
      // The enum order kWhole < kEnds < kDiffers lets `<` keep the closest match among the entry
      // forms.
      if (match < best) best = match;
    }
    // An entry torn inside its bytes, or followed only by zeros, is the program's, and the cut
    // back removes it.
    if (best == TrailingBytes::Match::kEnds) return TailOwner::kProgram;
    if (best == TrailingBytes::Match::kDiffers) {
      // If the page came, the bytes match neither form of the entry and are the user's. If it did
      // not, the entry that could not be made might have matched, so ownership is unknown.
      return fetched ? TailOwner::kUser : TailOwner::kUnknown;
    }
    tail.Skip(whole);
  }
  // Example: a tail holding all of chapter 41's entry and half of 42's skips 41 as whole, then
  // gives kEnds at 42. Bytes left after every planned chapter must be zero, so with an empty plan
  // any non-zero tail is the user's.
  return tail.RestIsZero() ? TailOwner::kProgram : TailOwner::kUser;
}

// Cuts back the bytes after the last recorded entry when they are the
// program's own, so the chapters they held are fetched again; anything else
// there is the user's and the update refuses (or, forced, appends after it).
bool SettleTail(UpdateRun& run) {
  // No tail, a book, or an append-only run leaves nothing to settle.
  if (run.tail == 0 || run.book || run.append_only) return true;
  const std::filesystem::path& file = run.novel.output_file;
  const std::uint64_t end = run.shelf.Extent(run.novel.id).end;
  std::string bytes, why;
  TailOwner owner = TailOwner::kUser;
  // A tail above the limit stays judged as the user's without being read.
  if (run.tail <= kMaxTrailingEntry) {
    if (!ReadRange(file, end, run.tail, &bytes, &why)) return run.CannotWrite(why);
    owner = JudgeTail(run, std::move(bytes), &why);
  }
  if (owner == TailOwner::kProgram) {
    // The file is cut back to the recorded end only if it still has exactly `end + tail` bytes.
    // The chapters the tail held stay in the plan and are fetched again.
    if (!CutBack(file, end, end + run.tail, &why)) return run.CannotWrite(why);
    run.result.cut_back = run.tail;
    return true;
  }
  if (owner == TailOwner::kUnknown) {
    return run.Finish(Outcome::kFileChanged, Utf8ToGbk("无法核对文件末尾，未更新"),
                      file.string() + " 末尾有 " + std::to_string(run.tail) +
                          " 字节书架没有记录，核对它们所需的章节页取不到" +
                          (why.empty() ? std::string() : "（" + why + "）") +
                          "；什么也没改，请稍后再试");
  }
  if (!run.options.force) {
    return run.Finish(Outcome::kFileChanged, Utf8ToGbk("文件末尾有不是本程序写入的内容，未更新"),
                      file.string() + " 末尾有 " + std::to_string(run.tail) +
                          " 字节不是本程序写入的（例如手动加上的文字），为免删掉它们，"
                          "什么也没改；把它们移走后再更新，或用 update --force 在它们之后追加新章节");
  }
  // When forced over the user's bytes, new chapters go after them, and the retry list is emptied
  // so RepairFailedEntries starts no rewrite.
  run.append_only = true;
  run.retry.clear();
  return true;
}

// Ends the run unless `locked` says the lock was taken.
bool TakeLock(UpdateRun& run, NovelLock::Result locked, const std::string& why) {
  switch (locked) {
    case NovelLock::Result::kLocked:
      return true;
    case NovelLock::Result::kBusy:
      // A novel not yet given a file is named by its catalog address.
      return run.Finish(Outcome::kBusy, Utf8ToGbk("另一个下载正在处理这本书"),
                        "另一个下载正在处理 " +
                            (run.novel.output_file.empty()
                                 ? TrimAddress(run.novel.rule.CatalogAddress)
                                 : run.novel.output_file.string()) +
                            "；请稍后再试");
    case NovelLock::Result::kFailed:
      break;
  }
  return run.Finish(Outcome::kShelfFailed, Utf8ToGbk("书架无法使用"), why);
}

// Holds the novel's locks for the run: its catalog's (downloads that are
// still reading the catalog share it) and its file's.
bool LockNovel(UpdateRun& run, NovelLock* catalog, NovelLock* file) {
  std::string why;
  const bool wait = run.options.wait_if_busy;
  // The file lock is taken only once the catalog lock is held. Both stay held until the caller's
  // NovelLock objects go.
  return TakeLock(run,
                  catalog->LockCatalog(run.shelf.path(), TrimAddress(run.novel.rule.CatalogAddress),
                                       wait, &why),
                  why) &&
         TakeLock(run, file->Lock(run.shelf.path(), run.novel.output_file, wait, &why), why);
}

bool RefuseAdoption(UpdateRun& run, const std::string& why) {
  return run.Finish(Outcome::kFileChanged, Utf8ToGbk("文件已存在，但不是这本书的前几章，未更新"),
                    run.novel.output_file.string() + " 已经存在，书架上却没有它；" + why +
                        "，为免重复下载或混进别的内容，什么也没改。把它移走或改名后再更新");
}

// An existing file of a novel the shelf does not know: its entries are
// recorded as the catalog's first chapters when they are those, in order
// (the last one is fetched again to compare).
bool AdoptFile(UpdateRun& run, const CatalogResult& catalog) {
  const std::filesystem::path& file = run.novel.output_file;
  // Book files are refused.
  if (run.book) return RefuseAdoption(run, "书的文件不能接续");
  FileAtPath at = LookAtPath(file);
  std::string bytes, why;
  // Links are refused before anything is read.
  if (at.link) return RefuseAdoption(run, "它是一个符号链接");
  if (!ReadRange(file, 0, at.size, &bytes, &why)) return run.CannotWrite(why);
  const bool utf8 = ParseOutputFormat(run.novel.output_format) == OutputFormat::kUtf8Text;
  // Headings are matched in UTF-8 or GBK, depending on the novel's format.
  std::vector<FoundEntry> entries = SplitEntries(bytes, [utf8](int n) {
    std::string heading = "第" + std::to_string(n) + "章 ";
    return utf8 ? heading : Utf8ToGbk(heading);
  });
  // More entries than catalog links cannot all be mapped to chapters.
  if (entries.empty() || entries.size() > catalog.links.size()) {
    return RefuseAdoption(run, "其中的内容不是本程序按目录写下的章节");
  }
  std::vector<ShelfChapter> rows;
  for (const FoundEntry& entry : entries) {
    ShelfChapter row;
    row.number = entry.number;
    // Entry n is recorded as the chapter of catalog link n.
    row.address = ChapterAddress(catalog.info.catalog_address,
                                 catalog.links[static_cast<size_t>(entry.number - 1)]);
    // An empty entry is recorded as failed, so it is retried later.
    row.fetched = !entry.empty;
    row.offset = entry.offset;
    row.length = entry.length;
    row.checksum = EntryChecksum(std::string_view(bytes).substr(entry.offset, entry.length));
    row.fetched_at = ShelfNow();
    rows.push_back(std::move(row));
  }
  const ShelfChapter& last = rows.back();
  std::vector<std::string> expected;
  bool fetched = false;
  ExpectedEntries make(run);
  // Only the last entry is compared with a fresh fetch. It is accepted when it equals either its
  // failed form or its fetched form.
  if (!make.Make({last.number, last.address}, &expected, &fetched)) {
    return run.CannotWrite(make.error());
  }
  std::string_view stored = std::string_view(bytes).substr(last.offset, last.length);
  if (std::find(expected.begin(), expected.end(), stored) == expected.end()) {
    return RefuseAdoption(run, fetched ? "其中第" + std::to_string(last.number) +
                                             "章与网站上的不同"
                                       : "核对所需的第" + std::to_string(last.number) +
                                             "章页取不到");
  }
  if (!run.shelf.RecordChapters(run.novel.id, rows, &why)) {
    return run.Finish(Outcome::kShelfFailed, Utf8ToGbk("书架无法更新"), why);
  }
  // The identity is recorded, so ReconcileTextFile accepts this file later.
  run.shelf.SetFileIdentity(run.novel.id, at.identity, nullptr);
  return true;
}

// The novel of a rule the shelf does not know yet: added, its existing file
// adopted. Returns false when the run ended.
bool AddNewNovel(UpdateRun& run, const std::filesystem::path& folder) {
  // The catalog must already have been read. It stays in `run.catalog` for PlanFromCatalog to use
  // without reading again.
  const CatalogResult& catalog = *run.catalog;
  std::unique_ptr<NovelFile> probe = run.make_file(run.novel.output_format, NovelFileMode::kNew);
  if (!probe) {
    return run.Finish(Outcome::kUnsupportedFormat,
                      Utf8ToGbk("此格式不能更新：") + run.novel.output_format);
  }
  // The path is made absolute and normalized, so one file always maps to one shelf row.
  std::filesystem::path file = std::filesystem::absolute(
      folder / OutputFileName(catalog.info.title, catalog.info.catalog_address,
                              probe->Extension())).lexically_normal();
  run.result.output_file = file;
  run.info = catalog.info;
  // A file the shelf already knows continues as that novel's ordinary update, using its stored
  // row.
  if (std::optional<ShelfNovel> known = run.shelf.NovelByFile(file)) {
    run.novel = std::move(*known);
    return true;
  }
  ShelfNovel row = run.novel;
  row.output_file = file;
  row.title = catalog.info.title;
  row.base_size = 0;
  std::string why;
  std::int64_t id = run.shelf.AddOrRefreshNovel(row, &why);
  std::optional<ShelfNovel> added = id != 0 ? run.shelf.NovelById(id) : std::nullopt;
  if (!added) return run.Finish(Outcome::kShelfFailed, Utf8ToGbk("书架无法更新"), why);
  run.novel = std::move(*added);
  std::error_code ec;
  // symlink_status counts even a dangling link as existing, so AdoptFile sees it and refuses it.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec)) &&
      !AdoptFile(run, catalog)) {
    // When adoption fails, the novel just added is removed, so the shelf keeps no novel for a file
    // it would not take.
    run.shelf.RemoveNovel(id, nullptr);
    return false;
  }
  return true;
}

// A book's store brought to agree with the shelf (PrepareBook).
bool PrepareBookStep(UpdateRun& run, BookState* state) {
  std::string why;
  // The outcomes not named below end the run as a write failure.
  Outcome prepared =
      PrepareBook(run.shelf, run.novel, run.options.force, state, &run.result.cut_back, &why);
  switch (prepared) {
    case Outcome::kDone:
      return true;
    case Outcome::kFileMissing:
      return run.Finish(prepared, Utf8ToGbk("文件已不存在"), why);
    case Outcome::kShelfFailed:
      return run.Finish(prepared, Utf8ToGbk("书架无法更新"), why);
    default:
      return run.CannotWrite(why);
  }
}

// A book's chapters whose documents are gone are made again: fetched again,
// or (a link that gave no address) written as failed; returns the latter.
std::vector<ShelfChapter> LostChapters(UpdateRun& run, BookState* state) {
  std::vector<ShelfChapter> unfetchable;
  for (ShelfChapter& row : state->lost) {
    if (row.address.empty()) {
      // A lost row without an address is returned so it can be written as failed. A lost row that
      // was fetched and has an address is queued for fetching again.
      unfetchable.push_back(std::move(row));
    } else if (row.fetched) {
      run.retry.push_back(std::move(row));
    }
  }
  state->lost.clear();
  return unfetchable;
}


// Chapters that failed before: their new entries are made in a scratch file
// of the same format, then put in place in one rewrite.
bool RepairFailedEntries(UpdateRun& run) {
  if (run.retry.empty() || run.Stopped()) return true;
  const std::filesystem::path scratch = EntriesScratchPath(run.novel.output_file);
  std::error_code ec;
  // Anything left at the scratch path by an earlier run is removed first.
  std::filesystem::remove(scratch, ec);
  std::unique_ptr<NovelFile> entries = run.make_file(run.novel.output_format, NovelFileMode::kUpdate);
  std::string why;
  if (!entries->Open(scratch, run.info, &why)) return run.CannotWrite(why);
  std::vector<Replacement> replacements;
  for (const ShelfChapter& row : run.retry) {
    // A stop is honoured between chapters.
    if (run.Stopped()) break;
    ChapterProgress progress =
        RefetchChapter(run, row, [&](const NovelChapter& chapter, std::string* error) {
          EntryPlace place;
          if (!entries->Append(chapter, &place, error)) return false;
          // Each stored chapter's place in the scratch file becomes a replacement for RewriteFile.
          replacements.push_back({row, place.offset, place.length});
          return true;
        });
    // Stopped before its page came: not tried, nothing stored.
    if (progress.failure.kind == PageFailure::Kind::kStopped) break;
    // `retried` counts the chapters actually tried, so Conclude can tell whether a stop left
    // retries undone.
    ++run.result.retried;
    if (progress.failed()) {
      ++run.result.failed;
      // The failure reason is saved in UTF-8 on the failed row, which stays failed.
      run.shelf.UpdateFailure(row.id, GbkToUtf8(FailureText(progress.failure)), nullptr);
    }
    run.status.OnChapter(progress);
  }
  // The scratch file is closed before RewriteFile reads it.
  entries->Close(&why);
  RewriteOutcome rewritten = RewriteOutcome::kDone;
  // When no chapter was fetched, no rewrite runs.
  if (!replacements.empty()) {
    rewritten = RewriteFile(run.shelf, run.novel, replacements, scratch, &why);
  }
  std::filesystem::remove(scratch, ec);
  switch (rewritten) {
    case RewriteOutcome::kDone:
      // `repaired` counts replacements only once the rewrite is done.
      run.result.repaired = static_cast<int>(replacements.size());
      return true;
    case RewriteOutcome::kFileChanged:
      return run.Finish(Outcome::kFileChanged, Utf8ToGbk("文件已被改动，未更新"), why);
    case RewriteOutcome::kShelfFailed:
      return run.Finish(Outcome::kShelfFailed, Utf8ToGbk("书架无法更新"), why);
    case RewriteOutcome::kCannotWrite:
      break;
  }
  return run.CannotWrite(why);
}

// New chapters, appended and recorded one by one.
bool AppendNewChapters(UpdateRun& run) {
  if (!run.plan.empty() && !run.Stopped()) {
    std::unique_ptr<NovelFile> inner = run.make_file(run.novel.output_format, NovelFileMode::kUpdate);
    // The recorder writes each chapter to the file and records it on the shelf as it goes.
    RecordingNovelFile recorder(*inner, &run.shelf, run.novel);
    recorder.UseNovel(run.novel.id);
    std::string why;
    if (!recorder.Open(run.novel.output_file, run.info, &why)) return run.CannotWrite(why);
    ChaptersResult chapters = DownloadChapters(run.plan, run.total, run.fields, run.status,
                                               run.worker, run.fetcher, recorder);
    recorder.Close(&why);
    run.handled_new = chapters.handled;
    run.result.appended = chapters.written;
    run.result.failed += chapters.failed;
    // A shelf error does not stop appending. Its message survives Conclude, because Finish keeps a
    // message when it is given none.
    if (!recorder.shelf_error().empty()) {
      run.result.message = "书架无法更新：" + recorder.shelf_error();
    }
  }
  // The novel is touched and concluded even when nothing was planned.
  run.shelf.Touch(run.novel.id, nullptr);
  run.Conclude();
  return true;
}

// The steps after the locks are held.
void RunSteps(UpdateRun& run) {
  // Settings come first, because ApplySettings also refuses formats that cannot be updated and
  // sets `run.book`.
  if (!ApplySettings(run)) return;
  BookState book_state;
  if (run.book) {
    if (!PrepareBookStep(run, &book_state)) return;
  } else if (!ReconcileTextFile(run)) {
    return;
  }
  if (!PlanFromCatalog(run)) return;
  if (run.book) {
    std::vector<ShelfChapter> unfetchable = LostChapters(run, &book_state);
    run.status.OnCatalog(static_cast<int>(run.retry.size() + run.plan.size()));
    UpdateBook(run, book_state, unfetchable);
    return;
  }
  // SettleTail needs the plan, because JudgeTail builds the expected entries from it, so it runs
  // after PlanFromCatalog.
  if (!SettleTail(run)) return;
  run.status.OnCatalog(static_cast<int>(run.retry.size() + run.plan.size()));
  // New chapters are appended only when repairing the failed entries did not end the run.
  if (RepairFailedEntries(run)) AppendNewChapters(run);
}

}  // namespace

UpdateResult UpdateNovel(Bookshelf& shelf, std::int64_t novel_id, StatusSink& status,
                         const UpdateOptions& options, PageFetcher& fetcher) {
  std::optional<ShelfNovel> found = shelf.NovelById(novel_id);
  // A novel missing from the shelf is reported without taking any lock.
  if (!found) {
    UpdateResult result;
    result.outcome = Outcome::kNoNovel;
    result.status = Utf8ToGbk("书架上没有这本书");
    result.message = "书架上没有这部小说";
    status.SetStatus(result.status);
    return result;
  }
  UpdateRun run(shelf, status, fetcher, options, std::move(*found));
  NovelLock catalog_lock, file_lock;
  if (LockNovel(run, &catalog_lock, &file_lock)) RunSteps(run);
  // The locks are released as this returns, after the result has been moved out.
  return std::move(run.result);
}

UpdateResult UpdateNewNovel(Bookshelf& shelf, const ShelfNovel& settings,
                            const std::filesystem::path& folder, StatusSink& status,
                            const UpdateOptions& options, PageFetcher& fetcher) {
  UpdateRun run(shelf, status, fetcher, options, settings);
  // The catalog is read before ApplySettings runs, so its retries are set from the options or the
  // settings here.
  run.worker.retries = options.retries.value_or(settings.retries);
  NovelLock catalog_lock, file_lock;
  std::string why;
  if (!TakeLock(run,
                catalog_lock.LockCatalog(shelf.path(), TrimAddress(settings.rule.CatalogAddress),
                                         options.wait_if_busy, &why),
                why)) {
    return std::move(run.result);
  }
  run.catalog = ReadCatalog(fetcher, run.fields, run.worker, status);
  if (!run.catalog->read()) {
    // On a failed read, PlanFromCatalog is called only to map the catalog's outcome to Finish.
    PlanFromCatalog(run);  // says why
  } else if (AddNewNovel(run, folder) &&
             TakeLock(run, file_lock.Lock(shelf.path(), run.novel.output_file,
                                          options.wait_if_busy, &why),
                      why)) {
    RunSteps(run);
  }
  return std::move(run.result);
}

UpdateResult UpdateNovel(Bookshelf& shelf, std::int64_t novel_id, StatusSink& status,
                         const UpdateOptions& options) {
  std::optional<ShelfNovel> novel = shelf.NovelById(novel_id);
  // The options override the novel's delay and parallelism. A missing novel falls back to 0 and 1,
  // and UpdateNovel then reports it as missing.
  int delay = options.delay_ms ? *options.delay_ms : novel ? novel->delay_ms : 0;
  std::optional<OutputFormat> format =
      novel ? ParseOutputFormat(novel->output_format) : std::nullopt;
  int parallel = options.parallel ? *options.parallel : novel ? novel->parallel : 1;
  // `unicode_text` is set only for formats that keep Unicode.
  PoliteFetcher polite({.timeout_seconds = options.timeout_seconds,
                        .max_page_bytes = options.max_page_bytes,
                        .unicode_text = format && KeepsUnicode(*format)},
                       {std::chrono::milliseconds(delay), std::clamp(parallel, 1, kMaxParallel)},
                       options.stop);
  return UpdateNovel(shelf, novel_id, status, options, polite);
}

UpdateResult UpdateNewNovel(Bookshelf& shelf, const ShelfNovel& settings,
                            const std::filesystem::path& folder, StatusSink& status,
                            const UpdateOptions& options) {
  std::optional<OutputFormat> format = ParseOutputFormat(settings.output_format);
  // Delay and parallelism come from the options, or else from the settings, and parallelism is
  // clamped to the allowed range.
  PoliteFetcher polite({.timeout_seconds = options.timeout_seconds,
                        .max_page_bytes = options.max_page_bytes,
                        .unicode_text = format && KeepsUnicode(*format)},
                       {std::chrono::milliseconds(options.delay_ms.value_or(settings.delay_ms)),
                        std::clamp(options.parallel.value_or(settings.parallel), 1, kMaxParallel)},
                       options.stop);
  return UpdateNewNovel(shelf, settings, folder, status, options, polite);
}

}  // namespace marrowleaf
