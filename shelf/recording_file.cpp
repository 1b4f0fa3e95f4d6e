#include "shelf/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "download/epub_file.h"
#include "text/gbk.h"

namespace marrowleaf {

bool ReadFileRange(const std::filesystem::path& file, std::uint64_t offset,
                   std::uint64_t length, std::string* bytes, std::string* error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  bytes->resize(length);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, bytes->data() + done, length - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) {
        *error = n < 0 ? "cannot read " + file.string() + ": " + std::strerror(errno)
                       : file.string() + " is shorter than recorded";
      }
      ::close(fd);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return true;
}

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
  if (novel_id_ == 0) ShelfFailed(why);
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
  int fd = book_ ? -1 : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes, why;
  for (ShelfChapter& record : waiting_) {
    if (book_) continue;
    bytes.resize(record.length);
    std::uint64_t done = 0;
    while (fd >= 0 && done < record.length) {
      ssize_t n = ::pread(fd, bytes.data() + done, record.length - done,
                          static_cast<off_t>(record.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    if (done != record.length) {
      why = "cannot read back " + path_.string() + (fd < 0 ? ": " + std::string(std::strerror(errno)) : "");
      break;
    }
    record.checksum = EntryChecksum(bytes);
  }
  if (fd >= 0) ::close(fd);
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
