#include "shelf/recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "download/epub_file.h"
#include "shelf/text_rewrite.h"
#include "text/gbk.h"
#include "text/posix_file.h"

namespace marrowleaf {

RecordingNovelFile::RecordingNovelFile(NovelFile& inner, Bookshelf* shelf, ShelfNovel settings)
    : inner_(inner),
      shelf_(shelf),
      settings_(std::move(settings)),
      book_(dynamic_cast<EpubNovelFile*>(&inner) != nullptr) {
  if (shelf_ != nullptr && !shelf_->is_open()) shelf_ = nullptr;
}

void RecordingNovelFile::UseNovel(std::int64_t novel_id) {
  novel_id_ = novel_id;
  own_lock_ = false;
}

void RecordingNovelFile::ShelfFailed(const std::string& why) {
  if (shelf_error_.empty()) shelf_error_ = why;
  shelf_ = nullptr;
}

bool RecordingNovelFile::Open(const std::filesystem::path& path, const NovelInfo& novel,
                              std::string* error) {
  if (!inner_.Open(path, novel, error)) return false;
  path_ = std::filesystem::absolute(path).lexically_normal();
  if (shelf_ == nullptr || !own_lock_) return true;
  std::string why;
  if (lock_.Lock(shelf_->path(), path_, /*wait=*/true, &why, /*shared=*/true) !=
      NovelLock::Result::kLocked) {
    ShelfFailed(why);
    return true;
  }
  ShelfNovel row = settings_;
  row.output_file = path_;
  row.title = novel.title;
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path_, ec);
  row.base_size = ec || book_ ? 0 : size;
  // The base only counts for a new row; a known novel keeps its own.
  novel_id_ = shelf_->AddOrRefreshNovel(row, &why);
  if (novel_id_ == 0) {
    ShelfFailed(why);
    return true;
  }
  if (!book_) {
    // What an update cut short left beside the file goes first: a rewrite
    // the shelf recorded is put in place, hidden files are removed.
    if (std::optional<ShelfNovel> known = shelf_->NovelById(novel_id_)) {
      FinishPendingRewrite(*shelf_, *known, &why);
    }
    // A text file that is gone or shorter than recorded is no longer the
    // one the records describe: the new download starts them afresh.
    size = std::filesystem::file_size(path_, ec);
    ShelfExtent extent = shelf_->Extent(novel_id_);
    bool stale = ec ? extent.entries > 0 || extent.end > 0 : size < extent.end;
    if (stale && !shelf_->ResetNovel(novel_id_, ec ? 0 : size, &why)) ShelfFailed(why);
  }
  // A new download of a book replaces its chapters once it stores the first.
  forget_old_ = book_;
  return true;
}

bool RecordingNovelFile::Append(const NovelChapter& chapter, EntryPlace* place,
                                std::string* error) {
  EntryPlace where;
  if (!inner_.Append(chapter, &where, error)) return false;
  if (place != nullptr) *place = where;
  if (shelf_ == nullptr || novel_id_ == 0) return true;
  ShelfChapter record;
  record.number = chapter.number;
  record.address = chapter.address;
  record.fetched = !chapter.failed;
  record.reason = chapter.failed ? GbkToUtf8(chapter.reason) : std::string();
  record.offset = where.offset;
  record.length = where.length;
  record.fetched_at = ShelfNow();
  if (book_) {
    // A chapter document in the book's store, not a byte range of the book:
    // its checksum is that of the document as written.
    record.checksum = EntryChecksum(EpubChapterDocument(chapter));
    if (forget_old_) {
      forget_old_ = false;
      std::string why;
      if (!shelf_->ResetNovel(novel_id_, 0, &why)) {
        ShelfFailed(why);
        return true;
      }
    }
  }
  waiting_.push_back(std::move(record));
  if (std::chrono::steady_clock::now() - last_record_ >= kRecordInterval) Flush();
  return true;
}

void RecordingNovelFile::Flush() {
  if (waiting_.empty()) return;
  if (shelf_ == nullptr || novel_id_ == 0) {
    waiting_.clear();
    return;
  }
  // The checksums of text entries are read back from the file: the entries
  // as stored.
  ScopedFd fd(book_ ? -1 : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes, why;
  for (ShelfChapter& record : waiting_) {
    if (book_) continue;
    if (!fd.valid() || !ReadAt(fd.get(), record.offset, record.length, &bytes)) {
      why = SystemError("cannot read back", path_, errno);
      break;
    }
    record.checksum = EntryChecksum(bytes);
  }
  // The file's identity, so that an update notices a file swapped for a
  // link to another one.
  struct stat identity;
  if (why.empty() && !identity_recorded_ && fd.valid() && ::fstat(fd.get(), &identity) == 0 &&
      shelf_->SetFileIdentity(novel_id_, {identity.st_dev, identity.st_ino}, &why)) {
    identity_recorded_ = true;
  }
  fd.Close();
  if (why.empty() && shelf_->RecordChapters(novel_id_, waiting_, &why)) {
    recorded_ += static_cast<int>(waiting_.size());
  } else {
    ShelfFailed(why);
  }
  waiting_.clear();
  last_record_ = std::chrono::steady_clock::now();
}

RecordingNovelFile::~RecordingNovelFile() { Flush(); }

bool RecordingNovelFile::Close(std::string* error) {
  Flush();
  bool closed = inner_.Close(error);
  lock_.Unlock();
  return closed;
}

}  // namespace marrowleaf
