// The novel as an EPUB 3 book.
//
// An EPUB cannot grow one chapter at a time, so its chapters are kept on disk
// while a download runs, in a hidden chapter store beside the book:
//   <folder>/.<name>.epub.parts/
//     novel          the catalog address (line 1) and the book's title (line 2)
//     <n>.xhtml      chapter n's finished XHTML document, one file each
//     lock           locked while a download or a rebuild uses the store
// Memory stays bounded whatever the number of chapters. The book itself is
// written when the download ends (Close), through a temporary file renamed
// over the book, so a reader never sees half a book. The store is kept after
// the book is built: it is the novel's chapter store, from which an update
// rebuilds the book with its new chapters (EpubMode::kContinue, or
// RebuildEpub). Deleting it loses nothing but that.
#ifndef MARROWLEAF_DOWNLOAD_EPUB_FILE_H_
#define MARROWLEAF_DOWNLOAD_EPUB_FILE_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "download/novel_file.h"

namespace marrowleaf {

// The chapter store of the book at `epub` (".<name>.parts" beside it; the
// name is cut at a whole character to fit the file system's 255 bytes).
std::filesystem::path EpubChapterStore(const std::filesystem::path& epub);

// Builds (or rebuilds) the book `epub` from the chapter store `store`, every
// chapter in the order of its number, with a new modification date. The
// store is locked meanwhile; false when another download holds it, when it
// holds no chapter, or when the book cannot be written. On false, *error
// (UTF-8) says why and a book already at `epub` is left as it was.
bool RebuildEpub(const std::filesystem::path& store, const std::filesystem::path& epub,
                 std::string* error);

// How a download uses a chapter store that is already there.
enum class EpubMode {
  kNew,       // a whole new download: the store's old chapters are removed
  kContinue,  // an update: old chapters stay, new ones are added or replace
              // those of the same number
};

// The novel as an EPUB 3 book (see above). Open creates and locks the chapter
// store (a second download of the same book at the same time is refused);
// Append writes one chapter's document into the store (*place: offset 0,
// length of the document); Close builds the book when the store holds at
// least one chapter, and removes an empty store.
class EpubNovelFile : public NovelFile {
 public:
  explicit EpubNovelFile(EpubMode mode = EpubMode::kNew) : mode_(mode) {}
  ~EpubNovelFile() override;
  EpubNovelFile(const EpubNovelFile&) = delete;
  EpubNovelFile& operator=(const EpubNovelFile&) = delete;

  std::string_view Extension() const override { return ".epub"; }
  bool Open(const std::filesystem::path& path, const NovelInfo& novel,
            std::string* error) override;
  bool Append(const NovelChapter& chapter, EntryPlace* place, std::string* error) override;
  bool Close(std::string* error) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  void Unlock();

  EpubMode mode_;
  std::filesystem::path path_;
  std::filesystem::path store_;
  int lock_fd_ = -1;
  bool clear_pending_ = false;  // a new download's old chapters still to go
  std::string pending_info_;    // the store's novel file, written with them
};

// The XHTML document of one chapter in the book: the cut title (tags dropped,
// references decoded; "第n章" when it is empty) as its heading, the text as
// paragraphs; a failed chapter's document says that it failed. Uses the
// chapter's UTF-8 cut when there is one, else its GBK cut.
std::string EpubChapterDocument(const NovelChapter& chapter);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_EPUB_FILE_H_
