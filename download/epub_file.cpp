/*
 * Writes a novel as an EPUB book. Each appended chapter becomes an XHTML page kept in an
 * EpubChapterStore, and Close builds the package files around whatever chapters the store then
 * holds. The store is either owned, and then opened and closed here, or lent by the caller, who
 * opens and closes it. Append fails while the store is not open. In kNew mode, the first Append
 * that reaches the store clears the old chapters first. WriteBook reads every stored chapter back
 * for its heading and hands the package files to the store.
 */
#include "download/epub_file.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "download/chapter_xhtml.h"
#include "text/html_text.h"
#include "download/output_file.h"
#include "text/checksum.h"
#include "text/gbk.h"
#include "text/posix_file.h"

namespace marrowleaf {

namespace {

namespace fs = std::filesystem;

// Written as OEBPS/style.css; chapter pages in OEBPS/text link it as ../style.css.
constexpr std::string_view kStyle =
    "body { margin: 0 0.5em; line-height: 1.6; }\n"
    "h2 { text-align: center; font-size: 1.3em; margin: 1em 0; }\n"
    "p { text-indent: 2em; margin: 0 0 0.4em 0; }\n";

// A name-based (SHA-1) UUID of the catalog address in the URL namespace: the
// same address always gives the same book identifier.
std::string BookIdentifier(std::string_view address) {
  uuid_t id;
  // Hashes the address bytes with SHA-1 in the predefined URL namespace.
  uuid_generate_sha1(id, *uuid_get_template("url"), address.data(), address.size());
  // The 36 characters of the canonical form plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string("urn:uuid:") + text;
}

// The escaped heading stored in a chapter document's <title>.
std::string StoredHeading(const std::string& document) {
  size_t open = document.find("<title>");
  if (open == std::string::npos) return std::string();
  // 7 is the length of "<title>", so open now points at the heading's first byte. A missing
  // closing tag gives an empty heading.
  open += 7;
  size_t close = document.find("</title>", open);
  return close == std::string::npos ? std::string() : document.substr(open, close - open);
}

// A text of the novel as one line (the catalog's title, author or address, UTF-8).
std::string OneLine(std::string text) {
  // CR and LF each become one space, so the length stays the same.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// The container file that points readers at OEBPS/content.opf, the package document built below.
constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "<rootfiles>\n"
    "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "</rootfiles>\n"
    "</container>\n";

// The package document: metadata, manifest and spine.
std::string PackageDocument(const std::string& identifier, const std::string& escaped_title,
                            std::string_view author, std::string_view address,
                            std::string_view modified,
                            const std::vector<BookChapter>& chapters) {
  std::string manifest, spine;
  for (const BookChapter& chapter : chapters) {
    // Item id and file name come from the chapter number: chapter 12 is item c12 at
    // text/c12.xhtml. The spine follows the order of `chapters`.
    const std::string n = std::to_string(chapter.number);
    manifest += "<item id=\"c" + n + "\" href=\"text/c" + n +
                ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"c" + n + "\"/>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
         "unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "<dc:identifier id=\"book-id\">" + identifier + "</dc:identifier>\n"
         "<dc:title>" + escaped_title + "</dc:title>\n" +
         (author.empty() ? std::string() : "<dc:creator>" + EscapeXml(author) + "</dc:creator>\n") +
         "<dc:language>zh</dc:language>\n"
         "<dc:source>" + EscapeXml(address) + "</dc:source>\n"
         "<meta property=\"dcterms:modified\">" + std::string(modified) + "</meta>\n"
         "</metadata>\n"
         "<manifest>\n"
         "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
         "properties=\"nav\"/>\n"
         "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
         "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n" +
         manifest +
         "</manifest>\n"
         "<spine toc=\"ncx\">\n" + spine + "</spine>\n"
         "</package>\n";
}

// The navigation document: the table of contents as EPUB 3 readers read it.
std::string NavigationDocument(const std::string& escaped_title,
                               const std::vector<BookChapter>& chapters) {
  std::string list;
  for (const BookChapter& chapter : chapters) {
    // The heading goes in unescaped because it is what StoredHeading read from the chapter's
    // <title>, where it was escaped already.
    list += "<li><a href=\"text/c" + std::to_string(chapter.number) + ".xhtml\">" +
            chapter.heading + "</a></li>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
         "lang=\"zh\" xml:lang=\"zh\">\n"
         "<head>\n<title>" + escaped_title + "</title>\n</head>\n<body>\n"
         "<nav epub:type=\"toc\" id=\"toc\">\n<h1>" + escaped_title + "</h1>\n<ol>\n" +
         list + "</ol>\n</nav>\n</body>\n</html>\n";
}

// The NCX: the table of contents as EPUB 2 readers read it.
std::string NcxDocument(const std::string& identifier, const std::string& escaped_title,
                        const std::vector<BookChapter>& chapters) {
  std::string map;
  int order = 0;
  for (const BookChapter& chapter : chapters) {
    const std::string n = std::to_string(chapter.number);
    // playOrder counts up from 1 in list order, whatever the chapter numbers: a book holding
    // chapters 3 and 7 gives them play orders 1 and 2.
    map += "<navPoint id=\"p" + n + "\" playOrder=\"" + std::to_string(++order) +
           "\"><navLabel><text>" + chapter.heading + "</text></navLabel><content src=\"text/c" +
           n + ".xhtml\"/></navPoint>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"zh\">\n"
         "<head>\n"
         "<meta name=\"dtb:uid\" content=\"" + identifier + "\"/>\n"
         "<meta name=\"dtb:depth\" content=\"1\"/>\n"
         "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
         "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
         "</head>\n"
         "<docTitle><text>" + escaped_title + "</text></docTitle>\n"
         "<navMap>\n" + map + "</navMap>\n"
         "</ncx>\n";
}

}  // namespace

std::vector<BookFile> BookPackage(std::string_view address, std::string_view title,
                                  std::string_view author, const fs::path& epub, const std::vector<BookChapter>& chapters,
                                  std::string_view modified) {
  // Cleaned once and used both as dc:source and as the identifier's seed, so the same shown
  // address always gives the same identifier.
  const std::string clean_address = CleanXmlText(address);
  std::string book_title = HtmlInlineText(title);
  // The title falls back to the output file's stem and then to the address.
  if (book_title.empty()) book_title = CleanXmlText(epub.stem().string());
  if (book_title.empty()) book_title = clean_address;
  const std::string identifier = BookIdentifier(clean_address);
  const std::string escaped_title = EscapeXml(book_title);
  // The mimetype comes first and is stored uncompressed, so that the format
  // can be told from the file's first bytes.
  std::vector<BookFile> files;
  files.push_back({"mimetype", "application/epub+zip", true});
  files.push_back({"META-INF/container.xml", std::string(kContainer), false});
  // HtmlInlineText turns any markup in the author into text; PackageDocument then escapes it.
  files.push_back({"OEBPS/content.opf",
                   PackageDocument(identifier, escaped_title, HtmlInlineText(author), clean_address,
                                   modified, chapters),
                   false});
  files.push_back({"OEBPS/nav.xhtml", NavigationDocument(escaped_title, chapters), false});
  files.push_back({"OEBPS/toc.ncx", NcxDocument(identifier, escaped_title, chapters), false});
  files.push_back({"OEBPS/style.css", std::string(kStyle), false});
  return files;
}

std::string EpubChapterDocument(const NovelChapter& chapter) {
  // A chapter with a UTF-8 form uses it. Otherwise its GBK form is converted, which cannot carry
  // characters GBK lacks.
  const bool utf8 = chapter.HasUtf8();
  std::string heading = HtmlInlineText(utf8 ? chapter.utf8_title : GbkToUtf8(chapter.title));
  // A heading that cleans to nothing becomes the number heading, 第12章 for chapter 12.
  const std::string number_heading = "第" + std::to_string(chapter.number) + "章";
  if (heading.empty()) heading = number_heading;
  std::vector<std::string> paragraphs;
  // A failed chapter still gets a page, saying the download failed and giving its address when
  // there is one.
  if (chapter.failed) {
    paragraphs.push_back("本章下载失败。");
    paragraphs.push_back(chapter.address.empty()
                             ? std::string("它的链接没有给出地址。")
                             : "地址：" + CleanXmlText(GbkToUtf8(chapter.address)));
  } else {
    paragraphs = HtmlParagraphs(utf8 ? chapter.utf8_text : GbkToUtf8(chapter.text));
  }
  return XhtmlDocument(heading, paragraphs, "../style.css");
}

EpubNovelFile::EpubNovelFile(EpubMode mode)
    : mode_(mode), own_store_(std::make_unique<EpubChapterStore>()), store_(own_store_.get()) {}

EpubNovelFile::EpubNovelFile(EpubChapterStore& store, EpubMode mode)
    : mode_(mode), store_(&store) {}

EpubNovelFile::~EpubNovelFile() = default;

bool EpubNovelFile::Open(const fs::path& path, const NovelInfo& novel, std::string* error) {
  path_ = path;
  address_ = OneLine(GbkToUtf8(novel.catalog_address));
  // The book's own name when the catalog states it, else the page title.
  title_ = OneLine(GbkToUtf8(novel.book_title.empty() ? novel.title : novel.book_title));
  author_ = OneLine(GbkToUtf8(novel.author));
  // Whether a new download throws the old chapters away is decided by its
  // first chapter: one that stores nothing leaves the old book as it was.
  afresh_pending_ = mode_ == EpubMode::kNew;
  // With a lent store nothing is checked or opened here; only the book's texts are recorded.
  if (!own_store_) return true;
  if (!CheckOutputPlace(path, error)) return false;
  std::string why;
  // kNew opens the store afresh; any other mode keeps what it holds.
  if (!own_store_->Open(path, mode_ == EpubMode::kNew ? EpubStart::kAfresh : EpubStart::kKeep,
                        &why)) {
    // The status line shows this whole: say what could not be written.
    if (error) *error = "无法写入输出文件：" + why;
    return false;
  }
  return true;
}

bool EpubNovelFile::Append(const NovelChapter& chapter, EntryPlace* place, std::string* error) {
  if (!store_->is_open()) {
    if (error) *error = "电子书没有打开";
    return false;
  }
  // The flag is cleared only after StartAfresh succeeds, so a failed start is tried again with the
  // next chapter.
  const bool afresh = afresh_pending_;
  if (afresh && !store_->StartAfresh(error)) return false;
  afresh_pending_ = false;
  std::string document = EpubChapterDocument(chapter);
  if (!store_->Write(chapter.number, document, error)) return false;
  // The whole document at offset 0, with its size and checksum; the last field records whether
  // this chapter cleared the book.
  if (place != nullptr) *place = {0, document.size(), EntryChecksum(document), afresh};
  return true;
}

bool EpubNovelFile::WriteBook(std::string* error) {
  std::vector<BookChapter> chapters;
  std::string document;
  // Chapters come in the store's order; any read failure stops the book from being written.
  for (int number : store_->Chapters()) {
    if (!store_->Read(number, &document, error)) return false;
    chapters.push_back({number, StoredHeading(document)});
  }
  std::vector<BookFile> files =
      BookPackage(address_, title_, author_, path_, chapters,
                  FormatTime(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ", /*utc=*/true));
  return store_->WriteBook(files, error);
}

bool EpubNovelFile::Close(std::string* error) {
  // A store that is not open makes Close succeed with nothing written.
  if (!store_->is_open()) return true;
  bool written = true;
  // The book is rebuilt only when the store changed and holds at least one chapter; otherwise
  // written stays true.
  if (store_->changed() && !store_->Chapters().empty()) written = WriteBook(error);
  // A book without chapters is no book: the one there (if any) stays.
  if (own_store_) own_store_->Close();
  return written;
}

}  // namespace marrowleaf
