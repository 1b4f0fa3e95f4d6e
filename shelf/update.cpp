#include "shelf/update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>

#include "download/chapter_link.h"
#include "download/epub_file.h"
#include "download/output_file.h"
#include "download/output_format.h"
#include "download/polite_fetcher.h"
#include "shelf/recording_file.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

using Outcome = UpdateResult::Outcome;

// More unrecorded bytes than this at the end are no download cut short.
constexpr std::uint64_t kMaxTrailingEntry = 256ull << 20;

std::string Errno(std::string_view what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}

bool Stopped(const WorkerOptions& options) {
  return options.stop != nullptr && options.stop->load();
}

// An open file descriptor, closed on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens `file` for reading and writing and locks it as AppendToFile does,
// making sure the lock is on the file now at that path (a rewrite may have
// replaced it while we waited).
bool OpenLocked(const std::filesystem::path& file, Fd* fd, std::string* error) {
  for (;;) {
    fd->Reset(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (fd->get() < 0) {
      *error = Errno("cannot open", file);
      return false;
    }
    while (::flock(fd->get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        *error = Errno("cannot lock", file);
        return false;
      }
    }
    struct stat held, now;
    if (::fstat(fd->get(), &held) != 0) {
      *error = Errno("cannot read the size of", file);
      return false;
    }
    if (::stat(file.c_str(), &now) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev) {
      return true;
    }
  }
}

bool ReadAt(int fd, std::uint64_t offset, std::uint64_t length, std::string* bytes) {
  bytes->resize(length);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, bytes->data() + done, length - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyncFolder(const std::filesystem::path& file) {
  int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The heading that starts entry `number`, in GBK and in UTF-8.
std::vector<std::string> Headings(int number) {
  std::string digits = std::to_string(number);
  return {Utf8ToGbk("第") + digits + Utf8ToGbk("章"), "第" + digits + "章"};
}

// Whether `tail` is what a download appended but did not record yet: entries
// from number `number` on, the last perhaps cut short. It must begin with
// that entry's heading (or be cut inside it).
bool LooksLikeUnrecordedEntries(std::string_view tail, int number) {
  for (const std::string& heading : Headings(number)) {
    size_t common = std::min(tail.size(), heading.size());
    if (tail.substr(0, common) == std::string_view(heading).substr(0, common)) return true;
  }
  return false;
}

UpdateResult Finish(StatusSink& status, UpdateResult result, Outcome outcome,
                    std::string gbk_status, std::string message = std::string()) {
  result.outcome = outcome;
  result.status = std::move(gbk_status);
  if (!message.empty()) result.message = std::move(message);
  status.SetStatus(result.status);
  return result;
}

// Finishes a rewrite that was recorded but perhaps not put in place. False
// when the file no longer is the one the rewrite started from.
bool FinishPendingRewrite(Bookshelf& shelf, const ShelfNovel& novel, std::string* error) {
  std::optional<Bookshelf::PendingRewrite> pending = shelf.Pending(novel.id);
  std::filesystem::path temp = RewriteTempPath(novel.output_file);
  std::error_code ec;
  if (!pending) {
    // A rewrite that never reached the shelf: its staged file is worthless.
    std::filesystem::remove(temp, ec);
    return true;
  }
  if (std::filesystem::exists(pending->temp, ec)) {
    std::uintmax_t size = std::filesystem::file_size(novel.output_file, ec);
    if (ec || size != pending->old_size) {
      *error = novel.output_file.string() + " changed while a rewrite of it was cut short";
      return false;
    }
    if (::rename(pending->temp.c_str(), novel.output_file.c_str()) != 0) {
      *error = Errno("cannot put in place the rewrite of", novel.output_file);
      return false;
    }
    SyncFolder(novel.output_file);
  }
  return shelf.ClearPending(novel.id, error);
}

// A new chapter entry to put in the place of a failed one: its bytes lie in
// the scratch file.
struct Replacement {
  ShelfChapter row;          // the failed entry, as recorded
  std::uint64_t scratch_offset = 0;
  std::uint64_t scratch_length = 0;
  std::uint64_t checksum = 0;
};

// Fetches again a chapter that failed before, cuts it and hands it to
// `store`; says how it went, as a download's chapter would (a store that
// fails makes it a failed chapter too).
ChapterProgress RefetchChapter(
    const ShelfChapter& row, int total, PageFetcher& fetcher, const WorkerOptions& worker,
    RuleFieldSource& fields, StatusSink& status,
    const std::function<bool(const NovelChapter&, std::string*)>& store) {
  ChapterProgress progress;
  progress.number = row.number;
  progress.total = total;
  progress.address = row.address;
  FetchedPage page = FetchPage(fetcher, row.address, worker, &status, &progress.failure);
  if (progress.failed()) return progress;
  NovelChapter chapter = CutChapter(row.number, row.address, page.text, fields, page.utf8_text);
  progress.title = chapter.title;
  status.SetStatus(progress.title);
  std::string write_error;
  if (!store(chapter, &write_error)) {
    progress.failure.kind = PageFailure::Kind::kWrite;
    progress.failure.detail = write_error;
  }
  return progress;
}

// Rewrites the novel's file with each replacement's entry in the place of the
// failed one, every other byte kept and every recorded entry checked against
// its checksum on the way. The shelf learns the new places in one
// transaction before the new file is renamed into place.
Outcome RewriteFile(Bookshelf& shelf, const ShelfNovel& novel,
                    std::vector<Replacement> replacements, const std::filesystem::path& scratch,
                    std::string* error) {
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.row.offset < b.row.offset; });
  const std::filesystem::path& file = novel.output_file;
  Fd in;
  if (!OpenLocked(file, &in, error)) return Outcome::kCannotWrite;
  struct stat status;
  if (::fstat(in.get(), &status) != 0) {
    *error = Errno("cannot read the size of", file);
    return Outcome::kCannotWrite;
  }
  const std::uint64_t old_size = static_cast<std::uint64_t>(status.st_size);
  Fd extra(::open(scratch.c_str(), O_RDONLY | O_CLOEXEC));
  if (extra.get() < 0) {
    *error = Errno("cannot open", scratch);
    return Outcome::kCannotWrite;
  }
  std::filesystem::path temp = RewriteTempPath(file);
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 07777));
  if (out.get() < 0) {
    *error = Errno("cannot create", temp);
    return Outcome::kCannotWrite;
  }
  std::error_code ec;
  auto abandon = [&](Outcome outcome, std::string why) {
    out.Reset();
    std::filesystem::remove(temp, ec);
    *error = std::move(why);
    return outcome;
  };

  std::vector<ShelfChapter> rows = shelf.Chapters(novel.id);
  std::vector<std::pair<std::int64_t, std::uint64_t>> new_offsets;
  std::vector<ShelfChapter> replaced;
  new_offsets.reserve(rows.size());
  std::uint64_t read_at = 0, written = 0;
  size_t next_replacement = 0;
  std::string bytes;
  auto copy = [&](std::uint64_t from, std::uint64_t to) {
    constexpr std::uint64_t kChunk = 1 << 20;
    for (std::uint64_t at = from; at < to; at += kChunk) {
      std::uint64_t n = std::min(kChunk, to - at);
      if (!ReadAt(in.get(), at, n, &bytes) || !WriteAll(out.get(), bytes)) return false;
      written += n;
    }
    return true;
  };
  for (const ShelfChapter& row : rows) {
    if (row.offset < read_at || row.offset + row.length > old_size) {
      return abandon(Outcome::kFileChanged,
                     file.string() + " does not hold the entries the bookshelf recorded");
    }
    if (!copy(read_at, row.offset)) return abandon(Outcome::kCannotWrite, Errno("cannot copy", file));
    if (!ReadAt(in.get(), row.offset, row.length, &bytes)) {
      return abandon(Outcome::kCannotWrite, Errno("cannot read", file));
    }
    if (EntryChecksum(bytes) != row.checksum) {
      return abandon(Outcome::kFileChanged,
                     file.string() + " was changed since: chapter " + std::to_string(row.number) +
                         " differs from what was recorded");
    }
    new_offsets.emplace_back(row.id, written);
    if (next_replacement < replacements.size() &&
        replacements[next_replacement].row.id == row.id) {
      const Replacement& r = replacements[next_replacement++];
      if (!ReadAt(extra.get(), r.scratch_offset, r.scratch_length, &bytes)) {
        return abandon(Outcome::kCannotWrite, Errno("cannot read", scratch));
      }
      ShelfChapter now = r.row;
      now.fetched = true;
      now.reason.clear();
      now.length = r.scratch_length;
      now.checksum = EntryChecksum(bytes);
      now.fetched_at = ShelfNow();
      replaced.push_back(now);
    }
    if (!WriteAll(out.get(), bytes)) return abandon(Outcome::kCannotWrite, Errno("cannot write", temp));
    written += bytes.size();
    read_at = row.offset + row.length;
  }
  if (next_replacement != replacements.size()) {
    return abandon(Outcome::kShelfFailed, "the bookshelf changed during the update");
  }
  if (!copy(read_at, old_size)) return abandon(Outcome::kCannotWrite, Errno("cannot copy", file));
  if (::fsync(out.get()) != 0) return abandon(Outcome::kCannotWrite, Errno("cannot write", temp));
  out.Reset();

  std::string why;
  if (!shelf.ReplaceEntries(novel.id, replaced, new_offsets, {temp, old_size}, &why)) {
    return abandon(Outcome::kShelfFailed, why);
  }
  // From here the shelf describes the new file; a crash before the rename is
  // finished by the next update (FinishPendingRewrite).
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    *error = Errno("cannot put in place the rewrite of", file);
    return Outcome::kCannotWrite;
  }
  SyncFolder(file);
  shelf.ClearPending(novel.id, &why);
  return Outcome::kDone;
}

// Cuts `file` back to `size` bytes under its lock, if it still has `expected`.
bool CutBack(const std::filesystem::path& file, std::uint64_t size, std::uint64_t expected,
             std::string* error) {
  Fd fd;
  if (!OpenLocked(file, &fd, error)) return false;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) != expected) {
    *error = file.string() + " grew while it was being checked";
    return false;
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    *error = Errno("cannot cut back", file);
    return false;
  }
  return true;
}

// Whether the recorded entry is still in the file as recorded.
bool EntryIntact(const std::filesystem::path& file, const ShelfChapter& row) {
  std::string bytes;
  return ReadFileRange(file, row.offset, row.length, &bytes, nullptr) &&
         EntryChecksum(bytes) == row.checksum;
}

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
Outcome PrepareBook(Bookshelf& shelf, const ShelfNovel& novel, bool force, BookState* state,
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

UpdateResult Conclude(StatusSink& status, UpdateResult result, const WorkerOptions& worker,
                      int handled_new, int to_retry);

// The book's part of an update (see PrepareBook): every document changed
// in the store through one EpubNovelFile, which rebuilds the book once when
// it closes.
UpdateResult UpdateBook(Bookshelf& shelf, const ShelfNovel& novel, const NovelInfo& info,
                        const BookState& state, const std::vector<ShelfChapter>& unfetchable,
                        const std::vector<ShelfChapter>& retry,
                        const std::vector<PlannedChapter>& plan, int total,
                        RuleFieldSource& fields, StatusSink& status, const WorkerOptions& worker,
                        PageFetcher& fetcher, const NovelFileFactory& make_file,
                        UpdateResult result) {
  const std::filesystem::path& book = novel.output_file;
  std::string why;
  if (plan.empty() && retry.empty() && unfetchable.empty()) {
    // Nothing to fetch; a rebuild cut short (or documents removed) is made up.
    if (state.rebuild && !RebuildEpub(EpubChapterStore(book), book, &why)) {
      return Finish(status, result, Outcome::kCannotWrite,
                    Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(why), why);
    }
    shelf.Touch(novel.id, nullptr);
    return Conclude(status, std::move(result), worker, 0, 0);
  }
  std::unique_ptr<NovelFile> inner =
      make_file(novel.output_format, state.fresh ? NovelFileMode::kNew : NovelFileMode::kUpdate);
  RecordingNovelFile recorder(*inner, &shelf, novel);
  recorder.UseNovel(novel.id);
  if (!recorder.Open(book, info, &why)) {
    return Finish(status, result, Outcome::kCannotWrite,
                  Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(why), why);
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
      return Finish(status, result, Outcome::kCannotWrite,
                    Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(why), why);
    }
  }
  // Chapters fetched again replace their documents in the store.
  for (const ShelfChapter& row : retry) {
    if (Stopped(worker)) break;
    ++result.retried;
    ChapterProgress progress = RefetchChapter(
        row, total, fetcher, worker, fields, status,
        [&](const NovelChapter& chapter, std::string* error) { return store(row, chapter, error); });
    if (progress.failure.kind == PageFailure::Kind::kStopped) {
      --result.retried;
      break;
    }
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
          return Finish(status, result, Outcome::kCannotWrite,
                        Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(write_error), write_error);
        }
      } else {
        shelf.UpdateFailure(row.id, GbkToUtf8(FailureText(progress.failure)), nullptr);
      }
    }
    status.OnChapter(progress);
  }
  if (!replaced.empty() && !shelf.ReplaceEntryStates(novel.id, replaced, &why)) {
    result.message = "the bookshelf could not be updated: " + why;
  }
  // New chapters after the last.
  int handled_new = 0;
  if (!plan.empty() && !Stopped(worker)) {
    ChaptersResult run = DownloadChapters(plan, total, fields, status, worker, fetcher, recorder);
    handled_new = run.handled;
    result.appended = run.written;
    result.failed += run.failed;
  }
  // The book rebuilt once, with everything the store holds now.
  if (!recorder.Close(&why)) {
    return Finish(status, result, Outcome::kCannotWrite,
                  Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(why), why);
  }
  if (!recorder.shelf_error().empty()) {
    result.message = "the bookshelf could not be updated: " + recorder.shelf_error();
  }
  shelf.Touch(novel.id, nullptr);
  return Conclude(status, std::move(result), worker, handled_new,
                  static_cast<int>(retry.size()));
}

}  // namespace

std::unique_ptr<NovelFile> MakeShelfNovelFile(const std::string& format, NovelFileMode mode) {
  std::optional<OutputFormat> known = ParseOutputFormat(format);
  if (!known) return nullptr;
  return MakeNovelFile(*known, mode);
}

std::filesystem::path RewriteTempPath(const std::filesystem::path& output_file) {
  return output_file.parent_path() /
         ("." + output_file.filename().string() + ".marrowleaf-rewrite");
}

UpdateResult UpdateNovel(Bookshelf& shelf, std::int64_t novel_id, StatusSink& status,
                         const UpdateOptions& options, PageFetcher& fetcher) {
  UpdateResult result;
  std::optional<ShelfNovel> found = shelf.NovelById(novel_id);
  if (!found) {
    return Finish(status, result, Outcome::kNoNovel, Utf8ToGbk("书架上没有这本书"),
                  "no such novel on the bookshelf");
  }
  ShelfNovel novel = std::move(*found);
  const std::filesystem::path& file = novel.output_file;
  result.output_file = file;

  NovelLock lock;
  std::string why;
  switch (lock.Lock(shelf.path(), file, options.wait_if_busy, &why)) {
    case NovelLock::Result::kLocked:
      break;
    case NovelLock::Result::kBusy:
      return Finish(status, result, Outcome::kBusy, Utf8ToGbk("另一个下载正在处理这本书"),
                    "another download is working on " + file.string() + "; try again later");
    case NovelLock::Result::kFailed:
      return Finish(status, result, Outcome::kShelfFailed, Utf8ToGbk("书架无法使用"), why);
  }

  if (options.delay_ms && *options.delay_ms != novel.delay_ms) {
    novel.delay_ms = *options.delay_ms;
    shelf.SetDelay(novel.id, novel.delay_ms, nullptr);
  }
  if (options.parallel) {
    int parallel = std::clamp(*options.parallel, 1, kMaxParallel);
    if (parallel != novel.parallel) {
      novel.parallel = parallel;
      shelf.SetParallel(novel.id, novel.parallel, nullptr);
    }
  }
  if (options.retries && *options.retries != novel.retries) {
    novel.retries = *options.retries;
    shelf.SetRetries(novel.id, novel.retries, nullptr);
  }
  WorkerOptions worker = options.worker;
  worker.retries = novel.retries;
  worker.parallel = std::clamp(novel.parallel, 1, kMaxParallel);
  worker.outputFolder = file.parent_path();

  NovelFileFactory make_file = options.make_file ? options.make_file : MakeShelfNovelFile;
  if (!make_file(novel.output_format, NovelFileMode::kUpdate)) {
    return Finish(status, result, Outcome::kUnsupportedFormat,
                  Utf8ToGbk("此格式不能更新：") + novel.output_format,
                  "novels in the format " + novel.output_format + " cannot be updated");
  }
  const bool book = ParseOutputFormat(novel.output_format) == OutputFormat::kEpub;
  BookState book_state;
  std::error_code ec;
  bool append_only = false;

  // Bring file and shelf to agree.
  if (book) {
    Outcome prepared =
        PrepareBook(shelf, novel, options.force, &book_state, &result.cut_back, &why);
    if (prepared == Outcome::kFileMissing) {
      return Finish(status, result, prepared, Utf8ToGbk("文件已不存在"), why);
    }
    if (prepared != Outcome::kDone) {
      return Finish(status, result, prepared,
                    prepared == Outcome::kShelfFailed ? Utf8ToGbk("书架无法更新")
                                                      : Utf8ToGbk("无法写入输出文件"),
                    why);
    }
  } else if (!FinishPendingRewrite(shelf, novel, &why)) {
    return Finish(status, result, Outcome::kFileChanged, Utf8ToGbk("文件已被改动，未更新"), why);
  }
  ShelfExtent extent = book ? ShelfExtent() : shelf.Extent(novel.id);
  bool exists = !book && std::filesystem::exists(file, ec);
  if (book) {
    // Checked above.
  } else if (!exists && (extent.entries > 0 || novel.base_size > 0)) {
    if (!options.force) {
      return Finish(status, result, Outcome::kFileMissing, Utf8ToGbk("文件已不存在"),
                    file.string() + " was deleted or moved; update --force downloads the "
                    "novel anew");
    }
    if (!shelf.ResetNovel(novel.id, 0, &why)) {
      return Finish(status, result, Outcome::kShelfFailed, Utf8ToGbk("书架无法更新"), why);
    }
    novel.base_size = 0;
    extent = ShelfExtent();
  } else if (exists) {
    std::uintmax_t size = std::filesystem::file_size(file, ec);
    std::string changed;
    if (ec) {
      changed = "cannot read the size of " + file.string();
    } else if (size < extent.end) {
      changed = file.string() + " is shorter than the bookshelf recorded";
    } else if ((extent.first && !EntryIntact(file, *extent.first)) ||
               (extent.last && !EntryIntact(file, *extent.last))) {
      changed = file.string() + " was changed since the last download (its entries differ)";
    } else if (size > extent.end) {
      std::string tail;
      int next_number = extent.last ? extent.last->number + 1 : 1;
      if (size - extent.end > kMaxTrailingEntry ||
          !ReadFileRange(file, extent.end, size - extent.end, &tail, nullptr) ||
          !LooksLikeUnrecordedEntries(tail, next_number)) {
        changed = file.string() + " has more at its end than the bookshelf recorded";
      } else if (!CutBack(file, extent.end, size, &why)) {
        return Finish(status, result, Outcome::kCannotWrite, Utf8ToGbk("无法写入输出文件"),
                      why);
      } else {
        result.cut_back = size - extent.end;
      }
    }
    if (!changed.empty()) {
      if (!options.force) {
        return Finish(status, result, Outcome::kFileChanged,
                      Utf8ToGbk("文件已被改动，未追加"),
                      changed + "; nothing was appended (update --force appends the new "
                      "chapters only)");
      }
      append_only = true;
    }
  }

  // The catalog again.
  FixedRuleSource fields(novel.rule);
  std::string catalog_address = TrimAddress(novel.rule.CatalogAddress);
  status.OnCatalogFetch(catalog_address);
  PageFailure catalog_failure;
  FetchedPage catalog = FetchPage(fetcher, catalog_address, worker, &status, &catalog_failure);
  if (catalog_failure.kind == PageFailure::Kind::kStopped) {
    return Finish(status, result, Outcome::kStopped, Utf8ToGbk("已停止，已写入0章"));
  }
  if (catalog_failure.failed()) {
    return Finish(status, result, Outcome::kCatalogFailed,
                  Utf8ToGbk("目录页获取失败：") + FailureText(catalog_failure));
  }
  NovelInfo info;
  info.catalog_address = catalog_address;
  info.title = novel.title.empty() ? CatalogTitle(catalog.text) : novel.title;
  ChapterLinksResult links =
      ChapterLinks(catalog.text, novel.rule.CatalogHead, novel.rule.CatalogTail,
                   novel.rule.LinkPattern);
  catalog = FetchedPage();
  switch (links.failure) {
    case ChapterLinksResult::Failure::kNone:
      break;
    case ChapterLinksResult::Failure::kBadPattern:
      return Finish(status, result, Outcome::kNoLinks, Utf8ToGbk("正则式无效：") + links.error);
    case ChapterLinksResult::Failure::kEngineError:
      return Finish(status, result, Outcome::kExpressionFailed,
                    Utf8ToGbk("正则式匹配超出限制：") + links.error);
    case ChapterLinksResult::Failure::kEmptyPattern:
    case ChapterLinksResult::Failure::kNoMatch:
      return Finish(status, result, Outcome::kNoLinks, Utf8ToGbk("未找到章节链接"));
  }

  // What to fetch: addresses the shelf does not know, in catalog order, and
  // the chapters that failed before.
  std::vector<ShelfChapter> rows = shelf.Chapters(novel.id);
  std::unordered_set<std::string> known;
  int last_number = 0;
  for (const ShelfChapter& row : rows) {
    known.insert(row.address);
    last_number = std::max(last_number, row.number);
  }
  std::vector<PlannedChapter> plan;
  for (const std::string& link : links.links) {
    std::string address = ChapterAddress(catalog_address, link);
    if (address.empty() || !known.insert(address).second) continue;
    plan.push_back({++last_number, std::move(address)});
  }
  links = ChapterLinksResult();
  std::vector<ShelfChapter> retry;
  if (!append_only) {
    for (ShelfChapter& row : rows) {
      if (!row.fetched && !row.address.empty()) retry.push_back(std::move(row));
    }
  }
  rows.clear();
  rows.shrink_to_fit();
  // A book's chapters whose documents are gone are made again: fetched
  // again, or (a link that gave no address) written as failed.
  std::vector<ShelfChapter> lost_unfetchable;
  for (ShelfChapter& row : book_state.lost) {
    if (row.address.empty()) {
      lost_unfetchable.push_back(std::move(row));
    } else if (row.fetched) {
      retry.push_back(std::move(row));
    }
  }
  book_state.lost.clear();
  result.new_chapters = static_cast<int>(plan.size());
  const int total = last_number;
  status.OnCatalog(static_cast<int>(retry.size() + plan.size()));

  if (book) {
    return UpdateBook(shelf, novel, info, book_state, lost_unfetchable, retry, plan, total,
                      fields, status, worker, fetcher, make_file, std::move(result));
  }

  // Chapters that failed before: their new entries are made in a scratch file
  // of the same format, then put in place in one rewrite.
  if (!retry.empty() && !Stopped(worker)) {
    std::filesystem::path scratch = file.parent_path() /
                                    ("." + file.filename().string() + ".marrowleaf-entries");
    std::filesystem::remove(scratch, ec);
    std::unique_ptr<NovelFile> entries = make_file(novel.output_format, NovelFileMode::kUpdate);
    std::vector<Replacement> replacements;
    if (!entries->Open(scratch, info, &why)) {
      return Finish(status, result, Outcome::kCannotWrite,
                    Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(why), why);
    }
    for (const ShelfChapter& row : retry) {
      if (Stopped(worker)) break;
      ++result.retried;
      ChapterProgress progress = RefetchChapter(
          row, total, fetcher, worker, fields, status,
          [&](const NovelChapter& chapter, std::string* error) {
            EntryPlace place;
            if (!entries->Append(chapter, &place, error)) return false;
            replacements.push_back({row, place.offset, place.length, 0});
            return true;
          });
      if (progress.failure.kind == PageFailure::Kind::kStopped) {
        --result.retried;
        break;
      }
      if (progress.failed()) {
        ++result.failed;
        shelf.UpdateFailure(row.id, GbkToUtf8(FailureText(progress.failure)), nullptr);
      }
      status.OnChapter(progress);
    }
    entries->Close(&why);
    if (!replacements.empty()) {
      Outcome rewritten = RewriteFile(shelf, novel, replacements, scratch, &why);
      std::filesystem::remove(scratch, ec);
      if (rewritten != Outcome::kDone) {
        return Finish(status, result, rewritten,
                      rewritten == Outcome::kFileChanged ? Utf8ToGbk("文件已被改动，未更新")
                                                         : Utf8ToGbk("无法写入输出文件"),
                      why);
      }
      result.repaired = static_cast<int>(replacements.size());
    }
    std::filesystem::remove(scratch, ec);
  }

  // New chapters, appended and recorded one by one.
  int handled_new = 0;
  if (!plan.empty() && !Stopped(worker)) {
    std::unique_ptr<NovelFile> inner = make_file(novel.output_format, NovelFileMode::kUpdate);
    RecordingNovelFile recorder(*inner, &shelf, novel);
    recorder.UseNovel(novel.id);
    if (!recorder.Open(file, info, &why)) {
      return Finish(status, result, Outcome::kCannotWrite,
                    Utf8ToGbk("无法写入输出文件：") + Utf8ToGbk(why), why);
    }
    ChaptersResult run = DownloadChapters(plan, total, fields, status, worker, fetcher, recorder);
    recorder.Close(&why);
    handled_new = run.handled;
    result.appended = run.written;
    result.failed += run.failed;
    if (!recorder.shelf_error().empty()) {
      result.message = "the bookshelf could not be updated: " + recorder.shelf_error();
    }
  }
  shelf.Touch(novel.id, nullptr);
  return Conclude(status, std::move(result), worker, handled_new,
                  static_cast<int>(retry.size()));
}

namespace {

UpdateResult Conclude(StatusSink& status, UpdateResult result, const WorkerOptions& worker,
                      int handled_new, int to_retry) {
  if (Stopped(worker) && (handled_new < result.new_chapters || result.retried < to_retry)) {
    return Finish(status, result, Outcome::kStopped,
                  Utf8ToGbk("已停止，已写入") + std::to_string(result.appended + result.repaired) +
                      Utf8ToGbk("章"));
  }
  if (result.failed > 0) {
    return Finish(status, result, Outcome::kSomeFailed,
                  Utf8ToGbk("完毕，新增") + std::to_string(result.appended) + Utf8ToGbk("章，") +
                      std::to_string(result.failed) + Utf8ToGbk("章失败"));
  }
  if (result.new_chapters == 0 && result.retried == 0) {
    return Finish(status, result, Outcome::kDone, Utf8ToGbk("已是最新"));
  }
  return Finish(status, result, Outcome::kDone,
                Utf8ToGbk("完毕，新增") + std::to_string(result.appended) + Utf8ToGbk("章"));
}

}  // namespace

UpdateResult UpdateNovel(Bookshelf& shelf, std::int64_t novel_id, StatusSink& status,
                         const UpdateOptions& options) {
  std::optional<ShelfNovel> novel = shelf.NovelById(novel_id);
  int delay = options.delay_ms ? *options.delay_ms : novel ? novel->delay_ms : 0;
  std::optional<OutputFormat> format =
      novel ? ParseOutputFormat(novel->output_format) : std::nullopt;
  int parallel = options.parallel ? *options.parallel : novel ? novel->parallel : 1;
  PoliteFetcher polite({.timeout_seconds = options.worker.timeoutSeconds,
                        .max_page_bytes = options.worker.maxPageBytes,
                        .unicode_text = format && KeepsUnicode(*format)},
                       {std::chrono::milliseconds(delay), std::clamp(parallel, 1, kMaxParallel)},
                       options.worker.stop);
  return UpdateNovel(shelf, novel_id, status, options, polite);
}

WorkerResult RecordedDownload(RuleFieldSource& fields, StatusSink& status,
                              const WorkerOptions& options, PageFetcher& fetcher,
                              NovelFile& file, Bookshelf* shelf, const ShelfNovel& settings,
                              std::string* shelf_error) {
  RecordingNovelFile recorder(file, shelf, settings);
  WorkerResult result = DownloadWorker(fields, status, options, fetcher, recorder);
  if (shelf_error != nullptr) *shelf_error = recorder.shelf_error();
  return result;
}

}  // namespace marrowleaf
