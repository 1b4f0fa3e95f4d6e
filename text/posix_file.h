// Small helpers over POSIX file descriptors: an owner that closes, write and
// ranged-read loops, and the text of a failed system call.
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
// interruptions and short reads. False with errno set when a read fails, or
// with errno ENODATA when the file ends first.
bool ReadAt(int fd, std::uint64_t offset, std::uint64_t length, std::string* bytes);

// Reads `length` bytes at `offset` of `file`. False when they are not all
// there; *error (may be null, UTF-8) then says why.
bool ReadFileRange(const std::filesystem::path& file, std::uint64_t offset,
                   std::uint64_t length, std::string* bytes, std::string* error);

// Flushes the folder that holds `file` to disk, so that a rename or a new
// name in it outlives a power cut. Best effort.
void SyncFolderOf(const std::filesystem::path& file);

// "what path: reason" for a failed system call that set `error_number`.
std::string SystemError(std::string_view what, const std::filesystem::path& path,
                        int error_number);

// The program's folder in the user's data folder: $XDG_DATA_HOME/marrowleaf
// when XDG_DATA_HOME is an absolute path, else ~/.local/share/marrowleaf
// (the home folder from $HOME, else the password database, else /tmp).
// Not created here.
std::filesystem::path ProgramDataFolder();

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_POSIX_FILE_H_
