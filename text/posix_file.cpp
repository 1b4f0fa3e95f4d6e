#include "text/posix_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace marrowleaf {

int ScopedFd::Close() {
  if (fd_ < 0) return 0;
  return ::close(std::exchange(fd_, -1));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadAt(int fd, std::uint64_t offset, std::uint64_t length, std::string* bytes) {
  bytes->resize(length);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, bytes->data() + done, length - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENODATA;
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ReadFileRange(const std::filesystem::path& file, std::uint64_t offset,
                   std::uint64_t length, std::string* bytes, std::string* error) {
  ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (error) *error = SystemError("cannot open", file, errno);
    return false;
  }
  if (!ReadAt(fd.get(), offset, length, bytes)) {
    if (error) {
      *error = errno == ENODATA ? file.string() + " is shorter than recorded"
                                : SystemError("cannot read", file, errno);
    }
    return false;
  }
  return true;
}

void SyncFolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::string SystemError(std::string_view what, const std::filesystem::path& path,
                        int error_number) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error_number);
}

std::filesystem::path ProgramDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "marrowleaf";
  }
  std::filesystem::path home;
  if (const char* from_env = std::getenv("HOME"); from_env && *from_env) {
    home = from_env;
  } else {
    std::vector<char> buffer(16384);
    passwd entry, *found = nullptr;
    home = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
               ? std::filesystem::path(found->pw_dir)
               : std::filesystem::path("/tmp");
  }
  return home / ".local" / "share" / "marrowleaf";
}

}  // namespace marrowleaf
