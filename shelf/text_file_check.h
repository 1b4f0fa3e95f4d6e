// Checking a novel's text file against what the bookshelf recorded of it
// before an update changes anything: that the path still leads to the
// file that was recorded (not a link put in its place), that every recorded
// entry is still there byte for byte, and whose the bytes after the last
// recorded entry are.
#ifndef MARROWLEAF_SHELF_TEXT_FILE_CHECK_H_
#define MARROWLEAF_SHELF_TEXT_FILE_CHECK_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shelf/bookshelf.h"

namespace marrowleaf {

// What the path of a novel's file leads to now.
struct FileAtPath {
  bool exists = false;   // a file is there (through a link, if it is one)
  bool link = false;     // the path itself is a symbolic link (perhaps dangling)
  FileIdentity identity;  // of the file it leads to
  std::uint64_t size = 0;
};
FileAtPath LookAtPath(const std::filesystem::path& file);

// Whether an update may write through `at`: no link, or the very link that
// led to the recorded file. False when a link was put in the file's place
// (or one whose target was never recorded).
bool TrustedPath(const FileAtPath& at, const FileIdentity& recorded);

// Reads every entry of `rows` (in file order) from `file`, one pass from the
// first to the last, and compares each with its checksum. Empty when all
// are intact; otherwise (UTF-8) which one is not, or why the file could not
// be read.
std::string VerifyEntries(const std::filesystem::path& file, const std::vector<ShelfChapter>& rows);

// The bytes after the last recorded entry, taken one expected entry at a
// time: the program's own when they are whole entries it would write
// there, then perhaps a torn one, then perhaps zero bytes (what a power cut
// leaves when the size grew before the data).
class TrailingBytes {
 public:
  explicit TrailingBytes(std::string bytes) : bytes_(std::move(bytes)) {}

  enum class Match {
    kWhole,    // the bytes go on with all of `entry`
    kEnds,     // they end inside `entry`, or zero bytes follow to the end
    kDiffers,  // something else: not the program's
  };
  Match Compare(std::string_view entry) const;
  // Goes past a whole entry.
  void Skip(size_t length) { at_ += length; }
  // Nothing but zero bytes (or nothing) from here to the end.
  bool RestIsZero() const;

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// One entry found in a text file the program wrote.
struct FoundEntry {
  int number = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool empty = false;  // a failed chapter's entry: heading, no title, no text
};

// Splits `bytes` into the entries a download writes: entry 1 from the start,
// entry n + 1 where a blank line is followed by its heading, each ending in a
// blank line. `heading(n)` is how entry n starts ("第n章 " in the file's
// encoding). Empty when the bytes are not such entries.
std::vector<FoundEntry> SplitEntries(std::string_view bytes,
                                     const std::function<std::string(int)>& heading);

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_TEXT_FILE_CHECK_H_
