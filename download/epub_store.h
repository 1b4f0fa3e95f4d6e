// The chapters of an EPUB book, and the writing of the book.
//
// The book holds its chapters itself (OEBPS/text/c<n>.xhtml, one XHTML
// document each). Chapters stored while a download or an update runs wait
// in one hidden spool file beside the book, ".<name>.marrowleaf-spool",
// appended one record at a time, until the book is written anew from the
// chapters it keeps and the spooled ones: into a temporary file beside it,
// flushed to the disk and renamed over the book. Then the spool goes. So a
// kill at any moment leaves the old book or the new one, whole, and the
// chapters spooled so far, which the next store opened on the book finds
// again. The spool is also the store's lock: one store per book at a time.
//
// A spool says whether it adds to the book or starts it afresh (a new
// download). One that adds counts only while the book is there; one that
// starts afresh stands for the whole book, which it replaces, also when no
// book was written yet (a first download cut short).
//
// Older versions kept a book's chapters in a folder ".<name>.parts" beside
// it. While the book is there, the folder's chapters are taken as newer
// copies of the book's own; the folder is removed once the book is written.
#ifndef MARROWLEAF_DOWNLOAD_EPUB_STORE_H_
#define MARROWLEAF_DOWNLOAD_EPUB_STORE_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/posix_file.h"

struct zip;  // libzip's archive

namespace marrowleaf {

// A file of the book other than a chapter, as it goes into the archive.
struct BookFile {
  std::string name;  // in the archive, e.g. "OEBPS/content.opf"
  std::string bytes;
  bool stored = false;  // kept uncompressed (the mimetype)
};

// How a store starts.
enum class EpubStart {
  kKeep,     // with the chapters of the book and of a spool left behind
  kAfresh,   // with none: the first chapter written starts the book afresh
};

class EpubChapterStore {
 public:
  EpubChapterStore();
  // Closes the store (see Close).
  ~EpubChapterStore();
  EpubChapterStore(const EpubChapterStore&) = delete;
  EpubChapterStore& operator=(const EpubChapterStore&) = delete;

  // Opens the store of the book at `epub` (which need not exist) and locks
  // it. False when another store holds it, or when a book, folder or spool
  // to keep cannot be read; *error (UTF-8) then says why.
  bool Open(const std::filesystem::path& epub, EpubStart start, std::string* error);
  bool is_open() const { return spool_.valid(); }

  // The numbers of the chapters held, ascending.
  std::vector<int> Chapters() const;
  bool Has(int number) const { return chapters_.count(number) != 0; }
  // Reads chapter `number`'s document. False when there is no such chapter
  // or it cannot be read; *error (UTF-8) then says why.
  bool Read(int number, std::string* document, std::string* error);
  // Stores `document` as chapter `number`, in the place of one of that
  // number. Whole or not at all: on false, *error (UTF-8) says why.
  bool Write(int number, std::string_view document, std::string* error);
  // Leaves chapter `number` out of the book written next.
  void Drop(int number);
  // Leaves every chapter out: the book written next holds only the chapters
  // written from now on, and replaces the book there.
  bool StartAfresh(std::string* error);

  // Whether the book must be written to hold what the store holds: chapters
  // were written or dropped, a spool or an older version's folder was found.
  bool changed() const { return changed_; }

  // Writes the book: `front` in its order, then every chapter as
  // OEBPS/text/c<n>.xhtml in the order of its number; then removes the
  // spool and an older version's folder and closes the store. On false
  // (also when no chapter is held) the book is as it was, the store stays
  // open and *error (UTF-8) says why.
  bool WriteBook(const std::vector<BookFile>& front, std::string* error);

  // Unlocks the store without writing the book. A spool that holds
  // chapters stays, for the next store to find; an empty one goes.
  void Close();

  // The spool of the book at `epub`.
  static std::filesystem::path SpoolPath(const std::filesystem::path& epub);
  // The chapter folder an older version kept beside the book at `epub`.
  static std::filesystem::path OldFolderPath(const std::filesystem::path& epub);

 private:
  // Where a chapter's document lies.
  struct Source {
    enum class Kind { kBook, kFolder, kSpool };
    Kind kind = Kind::kSpool;
    std::uint64_t index = 0;   // kBook: the entry's index in the book
    std::uint64_t offset = 0;  // kSpool: where the document lies in the spool
    std::uint64_t length = 0;
    std::filesystem::path file;  // kFolder: the document's file
  };
  struct Book;

  bool LockSpool(std::string* error);
  void RemoveTemporaryFiles();
  bool ReadSpool(std::string* error);
  bool ReadBook(std::string* error);
  bool ReadOldFolder(std::string* error);
  bool AddToArchive(::zip* archive, int number, const Source& source);
  bool PutInPlace(const std::filesystem::path& temp, std::string* error);

  std::filesystem::path epub_;
  std::filesystem::path spool_path_;
  ScopedFd spool_;
  std::uint64_t spool_size_ = 0;  // where the next record goes; 0: no header yet
  bool spool_afresh_ = false;     // the spool starts the book afresh
  bool needs_start_ = false;      // opened afresh: the first write clears the spool
  std::unique_ptr<Book> book_;   // the book as it is, read for the chapters it keeps
  std::map<int, Source> chapters_;
  bool changed_ = false;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_EPUB_STORE_H_
