// Small helpers over POSIX files: an owner of a descriptor, write and read
// loops, flushing to the disk, hidden names beside a file, the text of a
// failed system call and times as text.
#ifndef MARROWLEAF_TEXT_POSIX_FILE_H_
#define MARROWLEAF_TEXT_POSIX_FILE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace marrowleaf {

// Owns one file descriptor (or none: -1) and closes it when it goes.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { Close(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Closes the descriptor now, for callers that must know whether the close
  // worked (a write may only fail there). Returns 0, or -1 with errno set;
  // the descriptor is given up either way. 0 when there is none.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, going on after interruptions and short writes.
// False with errno set (EIO when the system wrote nothing without saying
// why) when a write fails; part of `bytes` may then be written.
bool WriteAll(int fd, std::string_view bytes);

// Reads `length` bytes at `offset` of `fd` into *bytes, going on after
// interruptions and short reads. False when a read fails (errno set) or the
// file ends first (errno 0); *bytes then holds what was read.
bool ReadAt(int fd, std::uint64_t offset, std::uint64_t length, std::string* bytes);

// Reads `length` bytes at `offset` of `file`. False when they are not all
// there; *error (may be null, UTF-8) then says why.
bool ReadRange(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
               std::string* bytes, std::string* error);

// Flushes the folder holding `file` to the disk, so that a name created,
// renamed or removed in it lasts through a power cut. False with errno set.
bool SyncFolderOf(const std::filesystem::path& file);

// A hidden file beside `file`: "." + its name + `suffix`. When that passes
// the file system's 255 bytes, the name is cut at a whole UTF-8 character
// and a hash of the whole name added, so that two long names sharing their
// beginning still get names of their own. `spare` bytes are kept free for
// what a library adds to the name (a temporary file's own suffix).
std::filesystem::path HiddenFileBeside(const std::filesystem::path& file,
                                       std::string_view suffix, size_t spare = 0);

// "what path：reason" (UTF-8, Chinese) for a failed system call that set
// `error_number`; `what` says in Chinese what could not be done.
std::string SystemError(std::string_view what, const std::filesystem::path& path,
                        int error_number);

// The reason a system call failed, in Chinese: the common errors in words,
// any other as its number and the C library's text.
std::string ErrnoText(int error_number);

// `seconds` since 1970 as strftime's `format` writes it, in local time or,
// with `utc`, in UTC.
std::string FormatTime(std::int64_t seconds, const char* format, bool utc = false);

// The program's folder in the user's data folder: $XDG_DATA_HOME/marrowleaf
// when XDG_DATA_HOME is an absolute path, else ~/.local/share/marrowleaf
// (the home folder from $HOME, else the password database, else /tmp).
// Not created here.
std::filesystem::path ProgramDataFolder();

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_POSIX_FILE_H_
