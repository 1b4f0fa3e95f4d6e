/*
 * Wraps POSIX calls for the file code. ScopedFd owns a descriptor, and WriteAll and ReadAt loop
 * until every byte has moved. ReadRange opens a file, reads through ReadAt, and turns a failure
 * into a Chinese message through SystemError and ErrnoText.
 */
#include "text/posix_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "text/checksum.h"

namespace marrowleaf {

int ScopedFd::Close() {
  if (fd_ < 0) return 0;
  // The member is set to -1 before close runs, so the descriptor is given up even when close
  // fails, and the destructor never closes it twice.
  return ::close(std::exchange(fd_, -1));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO is put there for callers that report errno.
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
      // errno 0 marks that the file ended first, which ReadRange tells apart from a failed read.
      if (n == 0) errno = 0;
      bytes->resize(done);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ReadRange(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
               std::string* bytes, std::string* error) {
  ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (error) *error = SystemError("无法打开", file, errno);
    return false;
  }
  if (!ReadAt(fd.get(), offset, length, bytes)) {
    if (error) {
      *error = errno != 0 ? SystemError("无法读取", file, errno)
                          : file.string() + " 比预期的短";
    }
    return false;
  }
  return true;
}

bool SyncFolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has an empty parent, which open would not accept, so the current folder is
  // synced instead.
  if (folder.empty()) folder = ".";
  ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

std::filesystem::path HiddenFileBeside(const std::filesystem::path& file,
                                       std::string_view suffix, size_t spare) {
  const size_t max_name_bytes = 255 - spare;
  std::string name = file.filename().string();
  if (1 + name.size() + suffix.size() > max_name_bytes) {
    char hash[18];
    std::snprintf(hash, sizeof hash, "~%016llx",
                  static_cast<unsigned long long>(EntryChecksum(name)));
    // With spare 0 and a 4-byte suffix, cut = 255 - 1 - 4 - 17 = 233. Then "." + 233 bytes + 17
    // hash bytes + the suffix makes exactly 255.
    size_t cut = max_name_bytes - 1 - suffix.size() - (sizeof hash - 1);
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    name += hash;
  }
  return file.parent_path() / ("." + name + std::string(suffix));
}

std::string SystemError(std::string_view what, const std::filesystem::path& path,
                        int error_number) {
  return std::string(what) + " " + path.string() + "：" + ErrnoText(error_number);
}

std::string ErrnoText(int error_number) {
  static constexpr struct {
    int number;
    const char* text;
  } kTexts[] = {
      {ENOENT, "文件或文件夹不存在"},   {EACCES, "没有权限"},
      {EPERM, "不允许此操作"},          {ENOSPC, "磁盘空间不足"},
      {EDQUOT, "超出磁盘配额"},         {EROFS, "文件系统只读"},
      {ENAMETOOLONG, "文件名太长"},     {EEXIST, "文件已存在"},
      {EISDIR, "这是一个文件夹"},       {ENOTDIR, "路径中有一段不是文件夹"},
      {EIO, "输入输出错误"},            {ELOOP, "符号链接太多或不允许跟随链接"},
      {EMFILE, "打开的文件太多"},       {ENFILE, "系统打开的文件太多"},
      {EFBIG, "文件太大"},              {ETXTBSY, "文件正被使用"},
      {EBUSY, "设备或资源正忙"},        {EXDEV, "不能跨文件系统移动"},
      {ENOMEM, "内存不足"},             {EINVAL, "参数无效"},
      {EWOULDBLOCK, "文件正被另一个进程锁定"},
  };
  // A linear search; numbers not in the table fall through to the number and strerror's text.
  for (const auto& entry : kTexts) {
    if (entry.number == error_number) return entry.text;
  }
  return "系统错误 " + std::to_string(error_number) + "（" + std::strerror(error_number) + "）";
}

std::string FormatTime(std::int64_t seconds, const char* format, bool utc) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (utc) {
    gmtime_r(&when, &parts);
  } else {
    localtime_r(&when, &parts);
  }
  char text[64];
  // strftime returns 0 when the text and its terminator do not fit in 64 bytes, which gives an
  // empty string.
  size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

std::filesystem::path ProgramDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "marrowleaf";
  }
  std::filesystem::path home;
  if (const char* from_env = std::getenv("HOME"); from_env && *from_env) {
    home = from_env;
  } else {
    // The buffer holds the password entry's strings. When the lookup fails or finds no user, /tmp
    // is used.
    std::vector<char> buffer(16384);
    passwd entry, *found = nullptr;
    home = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
               ? std::filesystem::path(found->pw_dir)
               : std::filesystem::path("/tmp");
  }
  return home / ".local" / "share" / "marrowleaf";
}

}  // namespace marrowleaf
