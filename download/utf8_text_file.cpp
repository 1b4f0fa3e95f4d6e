#include "download/utf8_text_file.h"

#include <fstream>

#include "text/gbk.h"

namespace marrowleaf {

namespace {

// Enough of a file's end to tell GBK text from UTF-8: Chinese GBK text is
// almost never well-formed UTF-8 for more than a few bytes.
constexpr std::streamoff kProbeBytes = 64 * 1024;

// True when the last bytes of `file` (absent or empty: true) are UTF-8.
bool EndsInUtf8(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return true;
  std::streamoff size = in.tellg();
  std::streamoff start = size > kProbeBytes ? size - kProbeBytes : 0;
  in.seekg(start);
  std::string tail(static_cast<size_t>(size - start), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  if (!in) return true;  // unreadable: the append will say why
  size_t skip = 0;
  // A probe that starts inside a character starts after it.
  while (start > 0 && skip < 3 && skip < tail.size() &&
         (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80) {
    ++skip;
  }
  return IsWellFormedUtf8(std::string_view(tail).substr(skip));
}

}  // namespace

bool Utf8TextNovelFile::Open(const std::filesystem::path& path, const NovelInfo& novel,
                             std::string* error) {
  if (!EndsInUtf8(path)) {
    if (error) {
      *error = path.string() +
               " 已有不是 UTF-8 的文字（是同一部小说的 GBK 下载吗？）";
    }
    return false;
  }
  return TextNovelFile::Open(path, novel, error);
}

std::string Utf8TextNovelFile::EntryBytes(const NovelChapter& chapter) const {
  if (chapter.HasUtf8()) {
    return Utf8ChapterEntry(chapter.number, chapter.utf8_title, chapter.utf8_text);
  }
  return GbkToUtf8(ChapterEntry(chapter.number, chapter.title, chapter.text));
}

}  // namespace marrowleaf
