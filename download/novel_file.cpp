#include "download/novel_file.h"

#include "download/output_file.h"
#include "text/byte_text.h"
#include "text/checksum.h"
#include "text/gbk.h"

namespace marrowleaf {

namespace {

// The entry's clean-ups replace ASCII texts, so GBK and UTF-8 entries share
// them.
std::string CleanEntry(std::string entry) {
  // Each clean-up runs on what the one before left, so the order decides the
  // bytes of the entry: "&nbsp;" first, then the exact tags.
  entry = ReplaceAll(entry, "&nbsp;", " ");
  for (std::string_view tag : {"<br />", "<br/>", "<p>", "</p>"}) {
    entry = ReplaceAll(entry, tag, "");
  }
  return entry;
}

}  // namespace

std::string ChapterEntry(int number, std::string_view title, std::string_view text) {
  return CleanEntry(Utf8ToGbk("第") + std::to_string(number) + Utf8ToGbk("章 ") +
                    std::string(title) + "\r\n\r\n" + std::string(text) + "\r\n\r\n");
}

std::string Utf8ChapterEntry(int number, std::string_view title, std::string_view text) {
  return CleanEntry("第" + std::to_string(number) + "章 " + std::string(title) + "\r\n\r\n" +
                    std::string(text) + "\r\n\r\n");
}

bool TextNovelFile::Open(const std::filesystem::path& path, const NovelInfo&,
                         std::string* error) {
  path_ = path;
  return CheckOutputPlace(path, error);
}

std::string TextNovelFile::EntryBytes(const NovelChapter& chapter) const {
  return ChapterEntry(chapter.number, chapter.title, chapter.text);
}

bool TextNovelFile::Append(const NovelChapter& chapter, EntryPlace* place, std::string* error) {
  std::string bytes = EntryBytes(chapter);
  std::uint64_t offset = 0;
  if (!AppendToFile(path_, bytes, error, &offset)) return false;
  if (place != nullptr) *place = {offset, bytes.size(), EntryChecksum(bytes)};
  return true;
}

}  // namespace marrowleaf
