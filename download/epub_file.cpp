#include "download/epub_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "download/chapter_xhtml.h"
#include "text/html_text.h"
#include "download/output_file.h"
#include "text/gbk.h"

namespace marrowleaf {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxFileNameBytes = 255;
constexpr std::string_view kNovelFile = "novel";
constexpr std::string_view kLockFile = "lock";
constexpr std::string_view kChapterSuffix = ".xhtml";
constexpr std::string_view kBookTemp = "book.tmp";

constexpr std::string_view kStyle =
    "body { margin: 0 0.5em; line-height: 1.6; }\n"
    "h2 { text-align: center; font-size: 1.3em; margin: 1em 0; }\n"
    "p { text-indent: 2em; margin: 0 0 0.4em 0; }\n";

std::string SystemError(std::string_view what, const fs::path& file, int error_number) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(error_number);
}

std::string ReadAll(const fs::path& file, bool* ok) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *ok = !in.bad() && in.is_open();
  return bytes;
}

// Writes `bytes` to `file` through `file`.tmp and a rename, so `file` is
// either as before or whole.
bool WriteWhole(const fs::path& file, std::string_view bytes, std::string* error) {
  fs::path temp = file;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = SystemError("cannot create", temp, errno);
    return false;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int write_error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      if (error) *error = SystemError("cannot write", temp, write_error);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    int write_error = errno;
    ::unlink(temp.c_str());
    if (error) *error = SystemError("cannot write", file, write_error);
    return false;
  }
  return true;
}

// The chapter number of a store file name ("12.xhtml"), or 0.
int ChapterNumber(const std::string& name) {
  if (!name.ends_with(kChapterSuffix)) return 0;
  std::string_view digits(name.data(), name.size() - kChapterSuffix.size());
  int number = 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (failure != std::errc() || end != digits.data() + digits.size() || number <= 0) return 0;
  return number;
}

struct StoredChapter {
  int number;
  fs::path file;
};

// The store's chapters in the order of their numbers.
std::vector<StoredChapter> StoredChapters(const fs::path& store, std::error_code* failure) {
  std::vector<StoredChapter> chapters;
  for (fs::directory_iterator it(store, *failure), end; !*failure && it != end;
       it.increment(*failure)) {
    int number = ChapterNumber(it->path().filename().string());
    if (number > 0) chapters.push_back({number, it->path()});
  }
  std::sort(chapters.begin(), chapters.end(),
            [](const StoredChapter& a, const StoredChapter& b) { return a.number < b.number; });
  return chapters;
}

// A name-based (SHA-1) UUID of the catalog address in the URL namespace: the
// same address always gives the same book identifier.
std::string BookIdentifier(std::string_view address) {
  uuid_t id;
  uuid_generate_sha1(id, *uuid_get_template("url"), address.data(), address.size());
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string("urn:uuid:") + text;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The escaped heading stored in a chapter document's <title>.
std::string StoredHeading(const std::string& document) {
  size_t open = document.find("<title>");
  if (open == std::string::npos) return std::string();
  open += 7;
  size_t close = document.find("</title>", open);
  return close == std::string::npos ? std::string() : document.substr(open, close - open);
}

struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDeleter>;

std::string ZipError(zip_t* archive) { return zip_strerror(archive); }

// Writes the book from the store, which the caller holds locked.
bool BuildEpub(const fs::path& store, const fs::path& epub, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  bool ok = false;
  std::string novel = ReadAll(store / kNovelFile, &ok);
  if (!ok) return fail("cannot read " + (store / kNovelFile).string());
  size_t line_end = novel.find('\n');
  std::string address = CleanXmlText(novel.substr(0, line_end));
  std::string title;
  if (line_end != std::string::npos) {
    title = HtmlInlineText(novel.substr(line_end + 1, novel.find('\n', line_end + 1) -
                                                          (line_end + 1)));
  }
  if (title.empty()) title = CleanXmlText(epub.stem().string());
  if (title.empty()) title = address;

  std::error_code list_failure;
  std::vector<StoredChapter> chapters = StoredChapters(store, &list_failure);
  if (list_failure) return fail(SystemError("cannot read", store, list_failure.value()));
  if (chapters.empty()) return fail("no chapter stored in " + store.string());

  const std::string identifier = BookIdentifier(address);
  const std::string escaped_title = EscapeXml(title);
  std::string manifest, spine, nav_list, nav_map;
  int order = 0;
  for (const StoredChapter& chapter : chapters) {
    std::string document = ReadAll(chapter.file, &ok);
    if (!ok) return fail("cannot read " + chapter.file.string());
    std::string heading = StoredHeading(document);
    const std::string n = std::to_string(chapter.number);
    const std::string href = "text/c" + n + ".xhtml";
    manifest += "<item id=\"c" + n + "\" href=\"" + href +
                "\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"c" + n + "\"/>\n";
    nav_list += "<li><a href=\"" + href + "\">" + heading + "</a></li>\n";
    nav_map += "<navPoint id=\"p" + n + "\" playOrder=\"" + std::to_string(++order) +
               "\"><navLabel><text>" + heading + "</text></navLabel><content src=\"" + href +
               "\"/></navPoint>\n";
  }

  // Texts handed to libzip must live until the archive is written.
  std::deque<std::string> texts;
  texts.emplace_back("application/epub+zip");
  const std::string& mimetype = texts.back();
  texts.emplace_back(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
      "<rootfiles>\n"
      "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
      "</rootfiles>\n"
      "</container>\n");
  const std::string& container = texts.back();
  texts.emplace_back(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:identifier id=\"book-id\">" + identifier + "</dc:identifier>\n"
      "<dc:title>" + escaped_title + "</dc:title>\n"
      "<dc:language>zh</dc:language>\n"
      "<dc:source>" + EscapeXml(address) + "</dc:source>\n"
      "<meta property=\"dcterms:modified\">" + UtcNow() + "</meta>\n"
      "</metadata>\n"
      "<manifest>\n"
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
      "properties=\"nav\"/>\n"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
      "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n" +
      manifest +
      "</manifest>\n"
      "<spine toc=\"ncx\">\n" + spine + "</spine>\n"
      "</package>\n");
  const std::string& package = texts.back();
  manifest.clear();
  spine.clear();
  texts.emplace_back(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
      "lang=\"zh\" xml:lang=\"zh\">\n"
      "<head>\n<title>" + escaped_title + "</title>\n</head>\n<body>\n"
      "<nav epub:type=\"toc\" id=\"toc\">\n<h1>" + escaped_title + "</h1>\n<ol>\n" +
      nav_list + "</ol>\n</nav>\n</body>\n</html>\n");
  const std::string& nav = texts.back();
  nav_list.clear();
  texts.emplace_back(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"zh\">\n"
      "<head>\n"
      "<meta name=\"dtb:uid\" content=\"" + identifier + "\"/>\n"
      "<meta name=\"dtb:depth\" content=\"1\"/>\n"
      "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
      "</head>\n"
      "<docTitle><text>" + escaped_title + "</text></docTitle>\n"
      "<navMap>\n" + nav_map + "</navMap>\n"
      "</ncx>\n");
  const std::string& ncx = texts.back();
  nav_map.clear();

  const fs::path temp = store / kBookTemp;
  int zip_error = 0;
  ZipPtr archive(zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error));
  if (!archive) {
    zip_error_t why;
    zip_error_init_with_code(&why, zip_error);
    std::string text = "cannot create " + temp.string() + ": " + zip_error_strerror(&why);
    zip_error_fini(&why);
    return fail(text);
  }
  auto add_text = [&](const char* name, const std::string& text) -> zip_int64_t {
    zip_source_t* source = zip_source_buffer(archive.get(), text.data(), text.size(), 0);
    if (source == nullptr) return -1;
    zip_int64_t index = zip_file_add(archive.get(), name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
    return index;
  };
  // The mimetype comes first and is stored uncompressed, so that the format
  // can be told from the file's first bytes.
  zip_int64_t mimetype_index = add_text("mimetype", mimetype);
  if (mimetype_index < 0 ||
      zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(mimetype_index),
                               ZIP_CM_STORE, 0) != 0 ||
      add_text("META-INF/container.xml", container) < 0 ||
      add_text("OEBPS/content.opf", package) < 0 || add_text("OEBPS/nav.xhtml", nav) < 0 ||
      add_text("OEBPS/toc.ncx", ncx) < 0) {
    return fail("cannot build " + epub.string() + ": " + ZipError(archive.get()));
  }
  texts.emplace_back(kStyle);
  if (add_text("OEBPS/style.css", texts.back()) < 0) {
    return fail("cannot build " + epub.string() + ": " + ZipError(archive.get()));
  }
  // Chapters are read from their files while the archive is written, one at
  // a time.
  for (const StoredChapter& chapter : chapters) {
    std::string name = "OEBPS/text/c" + std::to_string(chapter.number) + ".xhtml";
    zip_source_t* source = zip_source_file(archive.get(), chapter.file.c_str(), 0, -1);
    if (source == nullptr ||
        zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      if (source != nullptr) zip_source_free(source);
      return fail("cannot build " + epub.string() + ": " + ZipError(archive.get()));
    }
  }
  if (zip_close(archive.get()) != 0) {
    std::string text = "cannot write " + epub.string() + ": " + ZipError(archive.get());
    ::unlink(temp.c_str());
    return fail(text);
  }
  archive.release();
  if (::rename(temp.c_str(), epub.c_str()) != 0) {
    int rename_error = errno;
    ::unlink(temp.c_str());
    return fail(SystemError("cannot write", epub, rename_error));
  }
  return true;
}

// Takes the store's lock without waiting; -1 when another holds it or it
// cannot be had (*error says which).
int LockStore(const fs::path& store, std::string* error) {
  fs::path lock = store / kLockFile;
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (error) *error = SystemError("cannot create", lock, errno);
    return -1;
  }
  int result;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    int lock_error = errno;
    ::close(fd);
    if (error) {
      *error = lock_error == EWOULDBLOCK
                   ? "another download is writing the chapters in " + store.string()
                   : SystemError("cannot lock", lock, lock_error);
    }
    return -1;
  }
  return fd;
}

}  // namespace

fs::path EpubChapterStore(const fs::path& epub) {
  std::string name = epub.filename().string();
  constexpr std::string_view kSuffix = ".parts";
  const size_t limit = kMaxFileNameBytes - 1 - kSuffix.size();
  if (name.size() > limit) {
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return epub.parent_path() / ("." + name + std::string(kSuffix));
}

bool RebuildEpub(const fs::path& store, const fs::path& epub, std::string* error) {
  std::error_code ignored;
  if (!fs::is_directory(store, ignored)) {
    if (error) *error = "no chapter store at " + store.string();
    return false;
  }
  int lock = LockStore(store, error);
  if (lock < 0) return false;
  bool built = BuildEpub(store, epub, error);
  ::close(lock);
  return built;
}

std::string EpubChapterDocument(const NovelChapter& chapter) {
  const bool utf8 = chapter.HasUtf8();
  std::string heading = HtmlInlineText(utf8 ? chapter.utf8_title : GbkToUtf8(chapter.title));
  const std::string number_heading = "第" + std::to_string(chapter.number) + "章";
  if (heading.empty()) heading = number_heading;
  std::vector<std::string> paragraphs;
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

EpubNovelFile::~EpubNovelFile() { Unlock(); }

void EpubNovelFile::Unlock() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

bool EpubNovelFile::Open(const fs::path& path, const NovelInfo& novel, std::string* error) {
  Unlock();
  path_ = path;
  store_ = EpubChapterStore(path);
  if (!CheckOutputPlace(path, error)) return false;
  // The status line shows these whole: say what could not be written.
  auto fails = [&](std::string why) {
    if (error) *error = "无法写入输出文件：" + why;
    return false;
  };
  std::error_code failure;
  std::error_code probe;
  if (!fs::create_directory(store_, failure) && !fs::is_directory(store_, probe)) {
    return fails(failure ? SystemError("cannot create", store_, failure.value())
                         : store_.string() + " is not a folder");
  }
  std::string lock_error;
  lock_fd_ = LockStore(store_, &lock_error);
  if (lock_fd_ < 0) return fails(lock_error);
  // Whether a new download throws the old chapters away is decided by its
  // first chapter: one that stores nothing leaves the old book as it was.
  clear_pending_ = mode_ == EpubMode::kNew;
  std::string title = GbkToUtf8(novel.title);
  std::replace(title.begin(), title.end(), '\n', ' ');
  std::replace(title.begin(), title.end(), '\r', ' ');
  std::string address = GbkToUtf8(novel.catalog_address);
  std::replace(address.begin(), address.end(), '\n', ' ');
  std::replace(address.begin(), address.end(), '\r', ' ');
  std::string info = address + "\n" + title + "\n";
  if (mode_ == EpubMode::kNew) {
    pending_info_ = std::move(info);
    return true;
  }
  if (!WriteWhole(store_ / kNovelFile, info, error)) {
    Unlock();
    return false;
  }
  return true;
}

bool EpubNovelFile::Append(const NovelChapter& chapter, EntryPlace* place, std::string* error) {
  if (lock_fd_ < 0) {
    if (error) *error = "the book is not open";
    return false;
  }
  if (clear_pending_) {
    std::error_code failure;
    for (const StoredChapter& old : StoredChapters(store_, &failure)) {
      fs::remove(old.file, failure);
      if (failure) break;
    }
    if (failure) {
      if (error) *error = SystemError("cannot clear", store_, failure.value());
      return false;
    }
    if (!WriteWhole(store_ / kNovelFile, pending_info_, error)) return false;
    clear_pending_ = false;
  }
  std::string document = EpubChapterDocument(chapter);
  fs::path file = store_ / (std::to_string(chapter.number) + std::string(kChapterSuffix));
  if (!WriteWhole(file, document, error)) return false;
  if (place != nullptr) *place = {0, document.size()};
  return true;
}

bool EpubNovelFile::Close(std::string* error) {
  if (lock_fd_ < 0) return true;
  std::error_code failure;
  bool any = !StoredChapters(store_, &failure).empty();
  bool built = true;
  if (failure) {
    if (error) *error = SystemError("cannot read", store_, failure.value());
    built = false;
  } else if (any && !clear_pending_) {
    built = BuildEpub(store_, path_, error);
  } else if (!any) {
    // Nothing was ever stored: leave no empty store behind.
    fs::remove_all(store_, failure);
  }
  Unlock();
  return built;
}

}  // namespace marrowleaf
