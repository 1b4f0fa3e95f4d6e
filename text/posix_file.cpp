#include "text/posix_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string SystemError(std::string_view what, const std::filesystem::path& path,
                        int error_number) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error_number);
}

}  // namespace marrowleaf
