// The novel's text file in UTF-8.
#ifndef MARROWLEAF_DOWNLOAD_UTF8_TEXT_FILE_H_
#define MARROWLEAF_DOWNLOAD_UTF8_TEXT_FILE_H_

#include <filesystem>
#include <string>

#include "download/novel_file.h"

namespace marrowleaf {

// The entries of the GBK text file converted to UTF-8 (no byte-order mark,
// line breaks as in the GBK file), appended the same way. A chapter whose
// page came as Unicode is written from its UTF-8 cut, so characters GBK lacks
// are kept. Open refuses a file that already holds text other than UTF-8 (a
// GBK file of the same name from an earlier download), rather than mixing two
// encodings in one file.
class Utf8TextNovelFile : public TextNovelFile {
 public:
  bool Open(const std::filesystem::path& path, const NovelInfo& novel,
            std::string* error) override;

 protected:
  std::string EntryBytes(const NovelChapter& chapter) const override;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_UTF8_TEXT_FILE_H_
