/*
 * Checks a novel's text file against the shelf's record of it and changes nothing. LookAtPath
 * reports what the path leads to now. TrustedPath decides from that report whether an update may
 * write through the path. VerifyEntries rereads the recorded entries in file order through a
 * sliding window and compares each with its checksum. TrailingBytes walks the unrecorded bytes
 * after the last entry, one expected entry at a time. SplitEntries finds the entry boundaries of a
 * file the shelf has no record of, so that it can be adopted.
 */
#include "shelf/text_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text/posix_file.h"

namespace marrowleaf {

FileAtPath LookAtPath(const std::filesystem::path& file) {
  FileAtPath at;
  struct stat status;
  // lstat examines the path itself, so `link` is set even for a dangling link. stat follows the
  // link, so `exists`, `identity` and `size` describe the target. When stat fails they keep their
  // defaults.
  if (::lstat(file.c_str(), &status) == 0) at.link = S_ISLNK(status.st_mode);
  if (::stat(file.c_str(), &status) == 0) {
    at.exists = true;
    at.identity = {status.st_dev, status.st_ino};
    at.size = static_cast<std::uint64_t>(status.st_size);
  }
  return at;
}

bool TrustedPath(const FileAtPath& at, const FileIdentity& recorded) {
  // A path that is not a link is accepted here whatever its identity. A link passes only when it
  // leads to an existing file whose identity was recorded and matches.
  if (!at.link) return true;
  return at.exists && recorded.known() && at.identity == recorded;
}

std::string VerifyEntries(const std::filesystem::path& file,
                          const std::vector<ShelfChapter>& rows) {
  ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status;
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    return SystemError("无法读取", file, errno);
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Entries lie one after the other: reading a large window at a time makes
  // the check one sequential read of the file.
  constexpr std::uint64_t kWindow = 4 << 20;
  std::string window, large;
  std::uint64_t window_at = 0;
  for (const ShelfChapter& row : rows) {
    // An entry that reaches past the current size means the file was cut short. This check also
    // keeps `size - window_at` below from going negative.
    if (row.offset + row.length > size) {
      return file.string() + " 比书架记录的短";
    }
    std::string_view bytes;
    // The entry lies wholly inside the current window. For example, with a 4 MiB window at 0, an
    // entry at offset 1000 of length 500 is served from window bytes 1000 to 1500 without a read.
    if (row.offset >= window_at && row.offset + row.length <= window_at + window.size()) {
      bytes = std::string_view(window).substr(row.offset - window_at, row.length);
    } else if (row.length > kWindow) {
      if (!ReadAt(fd.get(), row.offset, row.length, &large)) {
        return SystemError("无法读取", file, errno);
      }
      bytes = large;
    } else {
      // Otherwise the window restarts at this entry and takes up to 4 MiB, or what remains of the
      // file. The entry fits in the file and is no larger than kWindow, so the window covers it.
      window_at = row.offset;
      if (!ReadAt(fd.get(), window_at, std::min(kWindow, size - window_at), &window)) {
        return SystemError("无法读取", file, errno);
      }
      bytes = std::string_view(window).substr(0, row.length);
    }
    if (EntryChecksum(bytes) != row.checksum) {
      return file.string() + " 已被改动：第" + std::to_string(row.number) + "章与记录的不同";
    }
  }
  return std::string();
}

TrailingBytes::Match TrailingBytes::Compare(std::string_view entry) const {
  std::string_view rest = std::string_view(bytes_).substr(at_);
  // `common` is the number of leading bytes of the remainder that equal the entry's, counted up to
  // the shorter of the two.
  size_t common = std::mismatch(rest.begin(), rest.begin() + std::min(rest.size(), entry.size()),
                                entry.begin()).first - rest.begin();
  if (common == entry.size()) return Match::kWhole;
  rest.remove_prefix(common);
  // After a partial match, everything left must be zero bytes. A remainder that ran out inside the
  // entry leaves `rest` empty and so gives kEnds. For example, 10 matching bytes against a 30-byte
  // entry, with nothing after them, is kEnds.
  if (std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\0'; })) {
    return Match::kEnds;
  }
  return Match::kDiffers;
}

bool TrailingBytes::RestIsZero() const {
  return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.end(),
                     [](char c) { return c == '\0'; });
}

std::vector<FoundEntry> SplitEntries(std::string_view bytes,
                                     const std::function<std::string(int)>& heading) {
  constexpr std::string_view kBlankLine = "\r\n\r\n";
  std::vector<FoundEntry> entries;
  std::string start = heading(1);
  // Entry 1 must start at byte 0, or nothing is found.
  if (!bytes.starts_with(start)) return {};
  size_t at = 0;
  for (int number = 1;; ++number) {
    std::string next = std::string(kBlankLine) + heading(number + 1);
    // The search starts past the current heading. Each boundary is a blank line followed directly
    // by the next number's heading.
    size_t end = bytes.find(next, at + start.size());
    // An entry's length runs through its closing blank line, or to the end of the bytes for the
    // last one. For example, with the next heading found at 2 and `at` = 0, the length is 2 + 4 =
    // 6.
    size_t length = end == std::string_view::npos ? bytes.size() - at : end + kBlankLine.size() - at;
    std::string_view entry = bytes.substr(at, length);
    // Every entry, the last included, must end in a blank line, or the whole split is rejected.
    if (!entry.ends_with(kBlankLine)) return {};
    // An empty entry is exactly the heading followed by two blank lines.
    entries.push_back({number, at, length, entry == start + "\r\n\r\n\r\n\r\n"});
    if (end == std::string_view::npos) return entries;
    at = end + kBlankLine.size();
    start = heading(number + 1);
  }
}

}  // namespace marrowleaf
