/*
 * Rewrites a novel's text file so that fetched entries stand in place of failed ones. The file is
 * copied into a hidden temporary file beside it, and each replacement's bytes are taken from a
 * scratch file. The shelf learns the new layout before the copy is renamed over the original.
 * OpenLocked supplies the exclusive flock that the rewrite and CutBack both work under, retrying
 * until the lock is held on the file now at the path. FinishPendingRewrite uses the shelf's
 * pending record to tell whether a rename is still owed after a kill. The order is fixed: fsync
 * the copy, then the shelf transaction, then the rename, then identity and pending cleanup.
 */
#include "shelf/text_rewrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "download/output_file.h"
#include "text/posix_file.h"

namespace marrowleaf {

namespace {

// The kill-and-resume tests name a step of the rewrite in
// MARROWLEAF_KILL_AT; the process then dies there as kill -9 would have it.
void KillPoint(std::string_view point) {
  // The variable is read once per process through the static, so later changes to the environment
  // have no effect.
  static const char* const at = std::getenv("MARROWLEAF_KILL_AT");
  if (at != nullptr && point == at) ::raise(SIGKILL);
}

// The copy of the file with the replacements in place, made next to it.
class RewriteCopy {
 public:
  // The descriptors are borrowed, and RewriteFiles owns and closes them.
  RewriteCopy(int in, int scratch, int out) : in_(in), scratch_(scratch), out_(out) {}

  // Copies the file's bytes [from, to) unchanged.
  bool Copy(std::uint64_t from, std::uint64_t to) {
    // Unchanged spans are copied in chunks of at most 1 MiB, so memory stays bounded however long
    // the span is.
    constexpr std::uint64_t kChunk = 1 << 20;
    for (std::uint64_t at = from; at < to; at += kChunk) {
      std::uint64_t n = std::min(kChunk, to - at);
      // `written_` counts every byte put into the copy, so it is always the offset in the new file
      // where the next write lands.
      if (!ReadAt(in_, at, n, &bytes_) || !WriteAll(out_, bytes_)) return false;
      written_ += n;
    }
    return true;
  }
  // ReadEntry and ReadReplacement fill the same buffer that WriteEntry writes. Whichever read ran
  // last decides whether the old entry or its replacement goes into the copy.
  bool ReadEntry(const ShelfChapter& row) { return ReadAt(in_, row.offset, row.length, &bytes_); }
  bool ReadReplacement(const Replacement& r) {
    return ReadAt(scratch_, r.scratch_offset, r.scratch_length, &bytes_);
  }
  bool WriteEntry() {
    if (!WriteAll(out_, bytes_)) return false;
    written_ += bytes_.size();
    return true;
  }
  const std::string& bytes() const { return bytes_; }
  std::uint64_t written() const { return written_; }

 private:
  int in_, scratch_, out_;
  std::string bytes_;
  std::uint64_t written_ = 0;
};

}  // namespace

std::filesystem::path RewriteTempPath(const std::filesystem::path& output_file) {
  return HiddenFileBeside(output_file, ".marrowleaf-rewrite");
}

std::filesystem::path EntriesScratchPath(const std::filesystem::path& output_file) {
  return HiddenFileBeside(output_file, ".marrowleaf-entries");
}

bool FinishPendingRewrite(Bookshelf& shelf, const ShelfNovel& novel, std::string* error) {
  std::optional<Bookshelf::PendingRewrite> pending = shelf.Pending(novel.id);
  std::error_code ec;
  // The entries made for a rewrite are worth nothing once it is over.
  std::filesystem::remove(EntriesScratchPath(novel.output_file), ec);
  if (!pending) {
    // A rewrite that never reached the shelf: its staged file is worthless.
    std::filesystem::remove(RewriteTempPath(novel.output_file), ec);
    return true;
  }
  // If the temporary file is still there, the rename never happened. If it is gone, the kill fell
  // after the rename, and only the pending record is left to clear.
  if (std::filesystem::exists(pending->temp, ec)) {
    std::uintmax_t size = std::filesystem::file_size(novel.output_file, ec);
    // The original must still have the size it had when it was copied. Any other size, or a file
    // that cannot be sized, means it was written to since, and renaming over it would lose those
    // bytes.
    if (ec || size != pending->old_size) {
      *error = novel.output_file.string() + " 在一次被打断的重写之后被改动了";
      return false;
    }
    if (::rename(pending->temp.c_str(), novel.output_file.c_str()) != 0) {
      *error = SystemError("无法用重写的文件替换", novel.output_file, errno);
      return false;
    }
    // The folder is synced after the rename and before the pending record is cleared.
    SyncFolderOf(novel.output_file);
  }
  return shelf.ClearPending(novel.id, error);
}

bool OpenLocked(const std::filesystem::path& file, ScopedFd* fd, std::string* error) {
  // After waiting on the lock, the path may lead to a different file, because a rewrite can rename
  // a new one into place meanwhile. Reassigning `*fd` closes the old descriptor, which releases
  // its lock, and the loop opens and locks again.
  for (;;) {
    *fd = ScopedFd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd->valid()) {
      *error = SystemError("无法打开", file, errno);
      return false;
    }
    // A flock interrupted by a signal is retried, and any other error gives up.
    while (::flock(fd->get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        *error = SystemError("无法锁定", file, errno);
        return false;
      }
    }
    struct stat held, now;
    if (::fstat(fd->get(), &held) != 0) {
      *error = SystemError("无法读取大小：", file, errno);
      return false;
    }
    // Success needs the path to still name the locked inode on the same device. If stat fails
    // because the path is gone, the loop goes round, and the next open reports the error.
    if (::stat(file.c_str(), &now) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev) {
      return true;
    }
  }
}

bool CutBack(const std::filesystem::path& file, std::uint64_t size, std::uint64_t expected,
             std::string* error) {
  ScopedFd fd;
  if (!OpenLocked(file, &fd, error)) return false;
  struct stat status;
  // The size must equal `expected` exactly. Bytes appended since the tail was judged therefore
  // stop the cut rather than being lost.
  if (::fstat(fd.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) != expected) {
    *error = file.string() + " 在检查时变长了";
    return false;
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    *error = SystemError("无法截短", file, errno);
    return false;
  }
  return true;
}

namespace {

// The three files of a rewrite: the novel's (locked), the scratch file with
// the new entries, and the temporary copy.
struct RewriteFiles {
  ScopedFd in, scratch, out;
  std::uint64_t old_size = 0;
};

bool OpenRewriteFiles(const std::filesystem::path& file, const std::filesystem::path& scratch,
                      const std::filesystem::path& temp, RewriteFiles* files,
                      std::string* error) {
  if (!OpenLocked(file, &files->in, error)) return false;
  struct stat status;
  if (::fstat(files->in.get(), &status) != 0) {
    *error = SystemError("无法读取大小：", file, errno);
    return false;
  }
  files->old_size = static_cast<std::uint64_t>(status.st_size);
  files->scratch = ScopedFd(::open(scratch.c_str(), O_RDONLY | O_CLOEXEC));
  if (!files->scratch.valid()) {
    *error = SystemError("无法打开", scratch, errno);
    return false;
  }
  // The temporary file takes the original's permission bits, so the file renamed into place keeps
  // them. O_TRUNC discards what an earlier attempt left.
  files->out = ScopedFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                               status.st_mode & 07777));
  if (!files->out.valid()) {
    *error = SystemError("无法创建", temp, errno);
    return false;
  }
  return true;
}

// What the shelf learns of a rewrite: every entry's new offset and the
// replaced entries' new states.
struct RewritePlaces {
  std::vector<std::pair<std::int64_t, std::uint64_t>> new_offsets;
  std::vector<ShelfChapter> replaced;
};

// Copies the file into the temporary one, each replacement's entry in the
// place of its failed one, checking every recorded entry on the way.
RewriteOutcome CopyWithReplacements(const std::vector<ShelfChapter>& rows,
                                    const std::vector<Replacement>& replacements,
                                    const std::filesystem::path& file,
                                    const std::filesystem::path& scratch,
                                    const std::filesystem::path& temp, RewriteFiles& files,
                                    RewritePlaces* places, std::string* error) {
  // RewriteCopy writes the copy through `files.out`, and the outcome says whether the copy is
  // complete and synced.
  RewriteCopy copy(files.in.get(), files.scratch.get(), files.out.get());
  auto failed = [&](std::string_view what, const std::filesystem::path& path) {
    *error = SystemError(what, path, errno);
    return RewriteOutcome::kCannotWrite;
  };
  std::uint64_t read_at = 0;
  size_t next = 0;
  for (const ShelfChapter& row : rows) {
    // Rows must come in file order without overlapping, and each must lie within the size taken
    // under the lock. Anything else means the file and the shelf disagree.
    if (row.offset < read_at || row.offset + row.length > files.old_size) {
      *error = file.string() + " 不含书架记录的章节";
      return RewriteOutcome::kFileChanged;
    }
    // The bytes between the previous entry and this one, such as any before the first entry, are
    // copied unchanged.
    if (!copy.Copy(read_at, row.offset)) return failed("无法复制", file);
    if (!copy.ReadEntry(row)) return failed("无法读取", file);
    // Every recorded entry is checked before anything is written for it, including one that is
    // about to be replaced.
    if (EntryChecksum(copy.bytes()) != row.checksum) {
      *error = file.string() + " 已被改动：第" + std::to_string(row.number) + "章与记录的不同";
      return RewriteOutcome::kFileChanged;
    }
    // The new offset is taken before the entry is written, so it is where the entry starts in the
    // copy.
    places->new_offsets.emplace_back(row.id, copy.written());
    // Replacements are sorted by offset and matched by id in step with the rows. A replacement
    // whose row is never reached is left unmatched and caught after the loop.
    if (next < replacements.size() && replacements[next].row.id == row.id) {
      const Replacement& r = replacements[next++];
      if (!copy.ReadReplacement(r)) return failed("无法读取", scratch);
      ShelfChapter now = r.row;
      now.fetched = true;
      now.reason.clear();
      // The replaced row takes the replacement's length and the checksum of its new bytes, so a
      // later VerifyEntries checks the new entry.
      now.length = r.scratch_length;
      now.checksum = EntryChecksum(copy.bytes());
      now.fetched_at = ShelfNow();
      places->replaced.push_back(now);
    }
    if (!copy.WriteEntry()) return failed("无法写入", temp);
    // The old entry's bytes are skipped at their recorded length, whatever the length of the
    // replacement written.
    read_at = row.offset + row.length;
  }
  if (next != replacements.size()) {
    *error = "书架在更新时被改动了";
    return RewriteOutcome::kShelfFailed;
  }
  // Everything after the last entry, up to the size seen under the lock, is kept.
  if (!copy.Copy(read_at, files.old_size)) return failed("无法复制", file);
  KillPoint("rewrite-fsync");
  // The copy is synced and closed before the shelf can point to it, so the shelf never records a
  // layout whose bytes are not on disk.
  if (::fsync(files.out.get()) != 0 || files.out.Close() != 0) return failed("无法写入", temp);
  return RewriteOutcome::kDone;
}

}  // namespace

RewriteOutcome RewriteFile(Bookshelf& shelf, const ShelfNovel& novel,
                           std::vector<Replacement> replacements,
                           const std::filesystem::path& scratch, std::string* error) {
  // CopyWithReplacements matches replacements in file order, so they are sorted by their failed
  // entry's offset.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.row.offset < b.row.offset; });
  const std::filesystem::path& file = novel.output_file;
  const std::filesystem::path temp = RewriteTempPath(file);
  RewriteFiles files;
  RewritePlaces places;
  RewriteOutcome copied = RewriteOutcome::kCannotWrite;
  if (OpenRewriteFiles(file, scratch, temp, &files, error)) {
    copied = CopyWithReplacements(shelf.Chapters(novel.id), replacements, file, scratch, temp,
                                  files, &places, error);
  }
  // The shelf takes the new rows, the new offsets and a pending record in one call. The pending
  // record holds the temporary path and the old size that FinishPendingRewrite compares against.
  if (copied == RewriteOutcome::kDone &&
      !shelf.ReplaceEntries(novel.id, places.replaced, places.new_offsets,
                            {temp, files.old_size}, error)) {
    copied = RewriteOutcome::kShelfFailed;
  }
  // On any failure the shelf never learned of the rewrite, so the temporary file is removed and
  // the original stays as it was.
  if (copied != RewriteOutcome::kDone) {
    files.out.Close();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return copied;
  }
  // From here the shelf describes the new file; a kill before the rename is
  // finished by the next run (FinishPendingRewrite).
  KillPoint("before-rename");
  // If the rename fails now, the pending record stays, and the next run's FinishPendingRewrite
  // tries the rename again.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    *error = SystemError("无法用重写的文件替换", file, errno);
    return RewriteOutcome::kCannotWrite;
  }
  SyncFolderOf(file);
  KillPoint("after-rename");
  struct stat now;
  // The renamed copy is a new inode, so its identity is recorded. If this is skipped,
  // ReconcileTextFile records it once the entries verify.
  if (::stat(file.c_str(), &now) == 0) {
    shelf.SetFileIdentity(novel.id, {now.st_dev, now.st_ino}, nullptr);
  }
  std::string why;
  // A failure to clear the pending record is not reported. The next run's FinishPendingRewrite
  // finds no temporary file and only clears it.
  shelf.ClearPending(novel.id, &why);
  return RewriteOutcome::kDone;
}

}  // namespace marrowleaf
