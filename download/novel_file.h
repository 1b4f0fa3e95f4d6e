// NovelFile: where a download puts its chapters. The worker hands over each
// chapter, in order, as cut from its page; the file decides how an entry
// looks and how it is stored. TextNovelFile is the novel's GBK text file.
#ifndef MARROWLEAF_DOWNLOAD_NOVEL_FILE_H_
#define MARROWLEAF_DOWNLOAD_NOVEL_FILE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace marrowleaf {

// What the download knows of the novel once its catalog is read.
struct NovelInfo {
  std::string catalog_address;  // trimmed
  std::string title;            // GBK, the catalog page's title; may be empty
  int chapters = 0;             // links found
  // GBK: the book's name and author as the catalog states them (BookMeta);
  // empty when it does not.
  std::string book_title;
  std::string author;
};

// One chapter as the worker hands it over. Texts are GBK as cut from the
// page, before any clean-up; a failed chapter has empty title and text.
struct NovelChapter {
  int number = 0;       // n, 1-based: the number in its heading
  std::string address;  // resolved address; empty when the link gave none
  std::string title;
  std::string text;
  bool failed = false;  // the page was not fetched
  // The same cut in UTF-8 when the page came in a Unicode character set
  // (characters GBK lacks kept); both empty otherwise.
  std::string utf8_title;
  std::string utf8_text;
  bool HasUtf8() const { return !utf8_title.empty() || !utf8_text.empty(); }
  std::string reason;   // GBK: why it failed (FailureText); empty when fetched
};

// What the file stored for an entry, for those who keep a record of it:
// where it went and the EntryChecksum of its bytes as stored.
struct EntryPlace {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
  // The file starts afresh with this entry: the entries it held before are
  // gone (a new download of a book that is written whole).
  bool starts_afresh = false;
};

class NovelFile {
 public:
  virtual ~NovelFile() = default;

  // The file name's extension, with its dot (".txt").
  virtual std::string_view Extension() const = 0;

  // Called once, before the first chapter is fetched, with the path the
  // novel goes to. On false, *error (UTF-8) says why, whole enough for a
  // status line, and the download stops before fetching any chapter.
  virtual bool Open(const std::filesystem::path& path, const NovelInfo& novel,
                    std::string* error) = 0;

  // Stores one chapter's entry, whole or not at all. On true, *place (may
  // be null) says where it went; on false, *error (UTF-8) says why.
  virtual bool Append(const NovelChapter& chapter, EntryPlace* place, std::string* error) = 0;

  // Called once after the last chapter handed over (also when stopped
  // early). On false, *error (UTF-8) says why.
  virtual bool Close(std::string* error) {
    (void)error;
    return true;
  }
};

// A chapter's entry in the novel's text file (GBK): "第n章 " + title, a blank
// line, the text, a blank line, with line breaks CR LF, after the entry's
// clean-ups.
std::string ChapterEntry(int number, std::string_view title, std::string_view text);

// The same entry made of UTF-8 title and text: GbkToUtf8 of ChapterEntry
// when both convert, and characters GBK lacks kept.
std::string Utf8ChapterEntry(int number, std::string_view title, std::string_view text);

// The novel's GBK text file: each entry appended under the file's lock.
class TextNovelFile : public NovelFile {
 public:
  std::string_view Extension() const override { return ".txt"; }
  bool Open(const std::filesystem::path& path, const NovelInfo& novel,
            std::string* error) override;
  bool Append(const NovelChapter& chapter, EntryPlace* place, std::string* error) override;

  const std::filesystem::path& path() const { return path_; }

 protected:
  // The bytes of a chapter's entry; the GBK entry unless a subclass says
  // otherwise.
  virtual std::string EntryBytes(const NovelChapter& chapter) const;

 private:
  std::filesystem::path path_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_NOVEL_FILE_H_
