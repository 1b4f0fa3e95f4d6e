#include "shelf/recording_file.h"

#include <sys/stat.h>

#include "shelf/text_rewrite.h"
#include "text/gbk.h"

namespace marrowleaf {

RecordingNovelFile::RecordingNovelFile(NovelFile& inner, Bookshelf* shelf, ShelfNovel settings)
    : inner_(inner),
      shelf_(shelf),
      settings_(std::move(settings)),
      text_(inner.Extension() == ".txt") {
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
  row.base_size = ec ? 0 : size;
  // The base only counts for a new row; a known novel keeps its own.
  novel_id_ = shelf_->AddOrRefreshNovel(row, &why);
  if (novel_id_ == 0) {
    ShelfFailed(why);
    return true;
  }
  if (text_) {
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
  record.checksum = where.checksum;
  record.fetched_at = ShelfNow();
  if (where.starts_afresh) {
    // The file starts afresh (a new download of a book): so do its records.
    waiting_.clear();
    std::string why;
    if (!shelf_->ResetNovel(novel_id_, 0, &why)) {
      ShelfFailed(why);
      return true;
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
  std::string why;
  // The text file's identity, so that an update notices a file swapped for
  // a link to another one.
  struct stat identity;
  if (text_ && !identity_recorded_ && ::stat(path_.c_str(), &identity) == 0 &&
      shelf_->SetFileIdentity(novel_id_, {identity.st_dev, identity.st_ino}, &why)) {
    identity_recorded_ = true;
  }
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
