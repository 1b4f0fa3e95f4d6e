// The novel as an EPUB 3 book.
//
// An EPUB cannot grow one chapter at a time: each chapter's XHTML document
// goes into the book's chapter store (download/epub_store.h), which spools
// it in one hidden file beside the book, and the book is written whole when
// the download ends (Close), through a temporary file renamed over the book,
// so a reader never sees half a book and memory stays bounded whatever the
// number of chapters. An update keeps the chapters the book holds and adds
// or replaces some (EpubMode::kContinue).
#ifndef MARROWLEAF_DOWNLOAD_EPUB_FILE_H_
#define MARROWLEAF_DOWNLOAD_EPUB_FILE_H_

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/epub_store.h"
#include "download/novel_file.h"

namespace marrowleaf {

// How a download uses a book that is already there.
enum class EpubMode {
  kNew,       // a whole new download: the first chapter stored starts the
              // book afresh, and the book's old chapters go
  kContinue,  // an update: old chapters stay, new ones are added or replace
              // those of the same number
};

// The novel as an EPUB 3 book (see above). Open opens and locks the book's
// chapter store (a second download of the same book at the same time is
// refused); Append stores one chapter's document (*place: offset 0, the
// document's length and checksum); Close writes the book when the store
// holds something new, and leaves the book as it was otherwise.
class EpubNovelFile : public NovelFile {
 public:
  // A file with a store of its own, opened by Open.
  explicit EpubNovelFile(EpubMode mode = EpubMode::kNew);
  // A file over `store`, opened already on the book by the caller, who
  // keeps it (it must outlive this object). Open checks nothing more.
  EpubNovelFile(EpubChapterStore& store, EpubMode mode);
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
  bool WriteBook(std::string* error);

  EpubMode mode_;
  std::unique_ptr<EpubChapterStore> own_store_;
  EpubChapterStore* store_;
  std::filesystem::path path_;
  std::string address_;  // UTF-8, the catalog address
  std::string title_;    // UTF-8, the book's name, else the catalog title
  std::string author_;   // UTF-8, the book's author; may be empty
  bool afresh_pending_ = false;  // a new download's first chapter still to come
};

// The XHTML document of one chapter in the book: the cut title (tags dropped,
// references decoded; "第n章" when it is empty) as its heading, the text as
// paragraphs; a failed chapter's document says that it failed. Uses the
// chapter's UTF-8 cut when there is one, else its GBK cut.
std::string EpubChapterDocument(const NovelChapter& chapter);

// One chapter as the book's table of contents lists it.
struct BookChapter {
  int number = 0;
  std::string heading;  // escaped for XML, as in the document's <title>
};

// Every file of the book but the chapter documents, in the order they go
// into the archive (the mimetype first, uncompressed): the container, the
// package document (metadata, manifest, spine), the navigation document,
// the NCX and the style sheet. `address`, `title` and `author` are UTF-8 (the
// title and author may hold markup: they are reduced to their text; an empty
// title gives way to the book file's name, else the address; an empty author
// gives no dc:creator). `modified` is the time stamp of
// the package's dcterms:modified.
std::vector<BookFile> BookPackage(std::string_view address, std::string_view title,
                                  std::string_view author, const std::filesystem::path& epub,
                                  const std::vector<BookChapter>& chapters,
                                  std::string_view modified);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_EPUB_FILE_H_
