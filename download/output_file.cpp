#include "download/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <shared_mutex>

#include "text/byte_text.h"
#include "text/gbk.h"
#include "text/posix_file.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

constexpr size_t kMaxFileNameBytes = 255;

std::string TrimTitle(std::string_view text) { return TrimSpacesAndBytes(text, "\t\r\n"); }

// The name made from the address when the page has no title.
std::string NameFromAddress(std::string_view catalogAddress) {
  std::string host, path;
  if (!AddressHostAndPath(catalogAddress, &host, &path)) return "";
  std::string name = host + ReplaceAll(path, "/", "_");
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Cuts `name` to at most `limit` bytes, never inside a UTF-8 sequence.
void CutUtf8(std::string* name, size_t limit) {
  if (name->size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>((*name)[cut]) & 0xC0) == 0x80) --cut;
  name->resize(cut);
}

}  // namespace

std::string CatalogTitle(std::string_view page) {
  for (int from = 1;;) {
    int open = FindText(page, "<title", from, true);
    if (open < 0) return "";
    size_t after = static_cast<size_t>(open - 1) + 6;
    from = open + 1;
    if (after >= page.size()) return "";
    char next = page[after];
    if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n') continue;
    size_t tag_end = page.find('>', after);
    if (tag_end == std::string_view::npos) return "";
    int close = FindText(page, "</title", static_cast<int>(tag_end + 2), true);
    if (close < 0) return "";
    return TrimTitle(page.substr(tag_end + 1, static_cast<size_t>(close - 1) - (tag_end + 1)));
  }
}

std::string OutputFileName(std::string_view gbkTitle,
                           std::string_view catalogAddress,
                           std::string_view extension) {
  std::string name = gbkTitle.empty() ? NameFromAddress(catalogAddress)
                                      : GbkToUtf8(gbkTitle);
  for (char& c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  CutUtf8(&name, kMaxFileNameBytes - extension.size());
  return name + std::string(extension);
}

namespace {

// Appends hold it shared while they write; an ending process takes it
// exclusively so that no entry is cut in half by the exit.
std::shared_mutex& ExitGuard() {
  static std::shared_mutex guard;
  return guard;
}

}  // namespace

void HoldAppendsForExit() { ExitGuard().lock(); }

bool CheckOutputFolder(const std::filesystem::path& folder, std::string* error) {
  const std::filesystem::path shown = folder.empty() ? "." : folder;
  auto fails = [&](std::string_view why) {
    if (error) *error = "无法写入输出文件夹：" + shown.string() + "：" + std::string(why);
    return false;
  };
  struct stat status;
  if (::stat(shown.c_str(), &status) != 0) return fails(ErrnoText(errno));
  if (!S_ISDIR(status.st_mode)) return fails("不是文件夹");
  if (::access(shown.c_str(), W_OK | X_OK) != 0) return fails(ErrnoText(errno));
  return true;
}

bool CheckOutputPlace(const std::filesystem::path& file, std::string* error) {
  if (!CheckOutputFolder(file.parent_path(), error)) return false;
  struct stat status;
  if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (error) *error = "输出文件不是普通文件：" + file.string();
    return false;
  }
  return true;
}

bool AppendToFile(const std::filesystem::path& file, std::string_view bytes,
                  std::string* error, std::uint64_t* offset) {
  ScopedFd fd;
  auto fail = [&](std::string_view what, int error_number) {
    if (error) *error = SystemError(what, file, error_number);
    fd.Close();
    return false;
  };
  struct stat status;
  for (;;) {
    // Without blocking: a FIFO of that name would wait for a reader forever.
    fd = ScopedFd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!fd.valid()) return fail("无法打开", errno);
    if (::fstat(fd.get(), &status) != 0) return fail("无法读取大小：", errno);
    if (!S_ISREG(status.st_mode)) {
      if (error) *error = "不是普通文件：" + file.string();
      return false;
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail("无法锁定", errno);
    }
    if (::fstat(fd.get(), &status) != 0) return fail("无法读取大小：", errno);
    // A rewrite may have renamed a new file into place while we waited: the
    // entry belongs in the file now at the path.
    struct stat now;
    if (::stat(file.c_str(), &now) == 0 && now.st_ino == status.st_ino &&
        now.st_dev == status.st_dev) {
      break;
    }
  }
  // Every writer holds the lock, so the end stays put until we let go.
  std::shared_lock<std::shared_mutex> not_exiting(ExitGuard());
  if (!WriteAll(fd.get(), bytes)) {
    int write_error = errno;
    // Take back a partly written entry so the file holds whole entries only.
    [[maybe_unused]] int undone = ::ftruncate(fd.get(), status.st_size);
    return fail("无法写入", write_error);
  }
  if (fd.Close() != 0) {
    if (error) *error = SystemError("无法写入", file, errno);
    return false;
  }
  if (offset != nullptr) *offset = static_cast<std::uint64_t>(status.st_size);
  return true;
}

}  // namespace marrowleaf
