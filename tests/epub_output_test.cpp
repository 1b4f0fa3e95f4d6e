// The output formats: the GBK text file, its UTF-8 twin and the EPUB book,
// downloaded over loopback HTTP and read back; epubcheck over every kind of
// book the program writes.
#include "download/epub_file.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "download/output_format.h"
#include "download/page_fetcher.h"
#include "download/utf8_text_file.h"
#include "download/worker.h"
#include "rules/rule_files.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "text/checksum.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

namespace fs = std::filesystem;
using test::GbkFrom;
using test::HttpRequest;
using test::ReadBytes;
using test::RecordingStatus;
using test::Response;
using test::ScopedTempDir;
using test::StaticSite;
using test::TestServer;
using test::WriteBytes;

const std::string kBullet = "\xE2\x80\xA2";  // U+2022, which GBK lacks

// A 200 response with no extra headers.
Response Page(std::string body) { return Response{200, "OK", "", std::move(body)}; }

// A GBK page in the tests' layout (see ListRule) declaring its set.
std::string GbkChapter(std::string_view title, std::string_view text) {
  // The markup, title and text all go through GbkFrom, and the page names its set, gbk, in a meta
  // tag.
  return GbkFrom("<html><head><meta charset=gbk></head><h1>") + GbkFrom(title) +
         "</h1><div id=\"content\">" + GbkFrom(text) + "</div></html>";
}

// The same in UTF-8.
std::string Utf8Chapter(std::string_view title, std::string_view text) {
  // No conversion here: the bytes stay UTF-8, so characters GBK lacks, such as kBullet, reach the
  // fetcher.
  return "<html><head><meta charset=\"utf-8\"></head><h1>" + std::string(title) +
         "</h1><div id=\"content\">" + std::string(text) + "</div></html>";
}

// A GBK catalog titled `title` with links relative to the catalog's address. Catalog(x, 3) links
// 1.html, 2.html and 3.html.
std::string Catalog(std::string_view title, int chapters) {
  std::string page = GbkFrom("<html><head><meta charset=gbk><title>") + GbkFrom(title) + "</title></head><ul>";
  for (int n = 1; n <= chapters; ++n) page += "<a href=\"" + std::to_string(n) + ".html\">";
  return page + "</ul></html>";
}

// One download into the given file, through a web fetcher with a 5-second timeout and unicode_text
// set.
WorkerResult Download(const NovelRule& rule, const fs::path& folder, NovelFile& file) {
  FixedRuleSource fields(rule);
  RecordingStatus status;
  WorkerOptions options = test::QuickOptions(folder, 0, 5);
  WebPageFetcher fetcher({.timeout_seconds = 5, .unicode_text = true});
  return DownloadWorker(fields, status, options, fetcher, file);
}

// Makes the file object for `format` and lends it to the overload above. The unique_ptr keeps it
// alive for the whole download, and it goes away when this returns.
WorkerResult Download(const NovelRule& rule, const fs::path& folder, OutputFormat format) {
  std::unique_ptr<NovelFile> file = MakeNovelFile(format);
  return Download(rule, folder, *file);
}

// The entries of a zip archive, in order: name, bytes and compression.
struct ZipEntry {
  std::string name;
  std::string bytes;
  // True when the member uses the store method, that is, no compression.
  bool stored = false;
};

// Reads every member of the archive fully, in archive order. If the archive will not open, the
// failure is recorded and the list comes back empty. zip_discard closes without writing anything
// back.
std::vector<ZipEntry> ReadZip(const fs::path& file) {
  std::vector<ZipEntry> entries;
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << "cannot open " << file << ": " << error;
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // stat.size is the uncompressed size, so the buffer fits the bytes zip_fread returns.
    ZipEntry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method == ZIP_CM_STORE};
    zip_file_t* member = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(member, entry.bytes.data(), entry.bytes.size());
    zip_fclose(member);
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

// Gives the first member with this name. If there is none, it records a failure and returns an
// empty string, so the Contains checks then fail too.
std::string Member(const std::vector<ZipEntry>& entries, std::string_view name) {
  for (const ZipEntry& entry : entries) {
    if (entry.name == name) return entry.bytes;
  }
  ADD_FAILURE() << "no " << name << " in the book";
  return std::string();
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(OutputFormatTest, NamesAndFiles) {
  // Each format's name parses back to the same format.
  for (OutputFormat format : OutputFormats()) {
    EXPECT_EQ(ParseOutputFormat(OutputFormatName(format)), format);
  }
  // The first format listed is the GBK text file.
  EXPECT_EQ(OutputFormats().front(), OutputFormat::kText);
  EXPECT_EQ(ParseOutputFormat("txt-utf8"), OutputFormat::kUtf8Text);
  // Parsing is exact: other letter case, surrounding spaces and near spellings are all rejected.
  for (std::string_view bad : {"", "TXT", "epub3", "utf8", " txt"}) {
    EXPECT_EQ(ParseOutputFormat(bad), std::nullopt) << bad;
  }
  // Both text formats use .txt, so only the EPUB is told apart by its extension.
  EXPECT_EQ(MakeNovelFile(OutputFormat::kText)->Extension(), ".txt");
  EXPECT_EQ(MakeNovelFile(OutputFormat::kUtf8Text)->Extension(), ".txt");
  EXPECT_EQ(MakeNovelFile(OutputFormat::kEpub)->Extension(), ".epub");
}

// One site in every format: the GBK file is what it always was ("?" for a
// character GBK lacks), the UTF-8 file is that file converted with the
// character kept, and so is the book.
TEST(OutputFormatTest, EveryFormatFromOneSite) {
  // Chapter 1 is GBK, with &nbsp; indents and <br /> runs. Chapter 2 is UTF-8, with kBullet in
  // both title and text. Chapter 3 is plain UTF-8 Chinese.
  TestServer server(StaticSite({
      {"/b/", Page(Catalog("骨叶", 3))},
      {"/b/1.html", Page(GbkChapter("第一章 雾", "&nbsp;&nbsp;灯。<br />\r\n<br />\r\n<p>火</p>"))},
      {"/b/2.html", Page(Utf8Chapter("第二章 仙豆兵" + kBullet + "超进化", "甲" + kBullet + "乙<br/>丙"))},
      {"/b/3.html", Page(Utf8Chapter("第三章", "中文"))},
  }));
  NovelRule rule = test::ListRule(server.Url("/b/"));
  ScopedTempDir txt_dir, utf8_dir, epub_dir;
  // One download per format. Each goes to its own folder, since the two text formats share the
  // name 书.txt.
  WorkerResult txt = Download(rule, txt_dir.path(), OutputFormat::kText);
  WorkerResult utf8 = Download(rule, utf8_dir.path(), OutputFormat::kUtf8Text);
  WorkerResult epub = Download(rule, epub_dir.path(), OutputFormat::kEpub);
  for (const WorkerResult* result : {&txt, &utf8, &epub}) {
    EXPECT_EQ(result->outcome, WorkerResult::Outcome::kDone) << GbkToUtf8(result->status);
  }
  EXPECT_EQ(txt.outputFile, txt_dir / "骨叶.txt");
  EXPECT_EQ(utf8.outputFile, utf8_dir / "骨叶.txt");
  EXPECT_EQ(epub.outputFile, epub_dir / "骨叶.epub");

  const std::string gbk = ReadBytes(txt.outputFile);
  // Two &nbsp; become two spaces, and each <br /> pair or <p> becomes a blank line. kBullet
  // becomes ?, and the single <br/> between 乙 and 丙 leaves them joined.
  EXPECT_EQ(gbk, GbkFrom("第1章 第一章 雾\r\n\r\n  灯。\r\n\r\n火\r\n\r\n") +
                     GbkFrom("第2章 第二章 仙豆兵?超进化\r\n\r\n甲?乙丙\r\n\r\n") +
                     GbkFrom("第3章 第三章\r\n\r\n中文\r\n\r\n"));
  // The expected UTF-8 file is the GBK file converted, with every ? put back as the bullet. This
  // works because the only ? marks in the file are those replacements.
  std::string expected_utf8 = GbkToUtf8(gbk);
  for (size_t at; (at = expected_utf8.find('?')) != std::string::npos;) {
    expected_utf8.replace(at, 1, kBullet);
  }
  EXPECT_EQ(ReadBytes(utf8.outputFile), expected_utf8);

  std::vector<ZipEntry> book = ReadZip(epub.outputFile);
  std::string second = Member(book, "OEBPS/text/c2.xhtml");
  EXPECT_TRUE(Contains(second, "<h2>第二章 仙豆兵" + kBullet + "超进化</h2>")) << second;
  // In the book, the single <br/> splits 乙 and 丙 into two paragraphs, unlike in the text file.
  EXPECT_TRUE(Contains(second, "<p>甲" + kBullet + "乙</p>\n<p>丙</p>")) << second;
  std::string first = Member(book, "OEBPS/text/c1.xhtml");
  // In the book, the leading &nbsp; indent is dropped from the paragraph.
  EXPECT_TRUE(Contains(first, "<h2>第一章 雾</h2>\n<p>灯。</p>\n<p>火</p>")) << first;
}

// The UTF-8 file never appends to a GBK file of the same name.
TEST(OutputFormatTest, Utf8TextRefusesAGbkFile) {
  ScopedTempDir dir;
  // GBK bytes that are not valid UTF-8.
  WriteBytes(dir / "book.txt", GbkFrom("第1章 中文\r\n\r\n正文\r\n\r\n"));
  Utf8TextNovelFile file;
  std::string error;
  EXPECT_FALSE(file.Open(dir / "book.txt", NovelInfo(), &error));
  EXPECT_TRUE(Contains(error, "不是 UTF-8")) << error;
  WriteBytes(dir / "utf8.txt", "第1章 中文\r\n\r\n");
  // A UTF-8 file and a file not yet there are both accepted, by the same object that refused the
  // GBK file.
  EXPECT_TRUE(file.Open(dir / "utf8.txt", NovelInfo(), &error)) << error;
  EXPECT_TRUE(file.Open(dir / "absent.txt", NovelInfo(), &error)) << error;
}

TEST(EpubFileTest, BookLayoutMetadataAndFailedChapter) {
  // /b/2.html is missing, so chapter 2 fails. Chapter 3 has an empty title. /c/ has the same title
  // but a different address, which is used for the identifier check below.
  TestServer server(StaticSite({
      {"/b/", Page(Catalog("书 & <名>", 3))},
      {"/c/", Page(Catalog("书 & <名>", 1))},
      {"/b/1.html", Page(GbkChapter("第一章", "一"))},
      {"/b/3.html", Page(GbkChapter("", "三"))},
  }));
  NovelRule rule = test::ListRule(server.Url("/b/"));
  ScopedTempDir dir;
  WorkerResult result = Download(rule, dir.path(), OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kSomeFailed);
  // The title, with & and < >, is used as the file name unchanged.
  ASSERT_EQ(result.outputFile, dir / "书 & <名>.epub");

  std::vector<ZipEntry> book = ReadZip(result.outputFile);
  ASSERT_FALSE(book.empty());
  // mimetype must be the first member, stored uncompressed.
  EXPECT_EQ(book[0].name, "mimetype");
  EXPECT_TRUE(book[0].stored);
  EXPECT_EQ(book[0].bytes, "application/epub+zip");
  // A zip local file header is 30 bytes, so the name starts at offset 30. Next come the 8-byte
  // name and the 20 stored bytes, 28 bytes in all, which only holds when the header carries no
  // extra field.
  EXPECT_EQ(ReadBytes(result.outputFile).substr(30, 28), "mimetypeapplication/epub+zip");

  std::string opf = Member(book, "OEBPS/content.opf");
  // The title is XML-escaped in the metadata.
  EXPECT_TRUE(Contains(opf, "<dc:title>书 &amp; &lt;名&gt;</dc:title>")) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:language>zh</dc:language>")) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:source>" + server.Url("/b/") + "</dc:source>")) << opf;
  std::smatch id, modified;
  // The identifier is a UUID URN. `id` keeps the match, so toc.ncx and later books can be checked
  // against it.
  ASSERT_TRUE(std::regex_search(opf, id, std::regex("urn:uuid:[0-9a-f-]{36}"))) << opf;
  // The modified time is in UTC to the second, ending in Z.
  EXPECT_TRUE(std::regex_search(
      opf, modified,
      std::regex("<meta property=\"dcterms:modified\">\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ<")))
      << opf;
  // The spine lists all three chapters in order, the failed one included.
  EXPECT_TRUE(Contains(opf, "<itemref idref=\"c1\"/>\n<itemref idref=\"c2\"/>\n<itemref idref=\"c3\"/>"))
      << opf;

  std::string nav = Member(book, "OEBPS/nav.xhtml");
  // Chapters without a usable title are labelled 第n章: chapter 2 failed, and chapter 3's h1 was
  // empty.
  EXPECT_TRUE(Contains(nav, "<li><a href=\"text/c1.xhtml\">第一章</a></li>\n"
                            "<li><a href=\"text/c2.xhtml\">第2章</a></li>\n"
                            "<li><a href=\"text/c3.xhtml\">第3章</a></li>"))
      << nav;
  std::string ncx = Member(book, "OEBPS/toc.ncx");
  // toc.ncx carries the same identifier as content.opf.
  EXPECT_TRUE(Contains(ncx, "<meta name=\"dtb:uid\" content=\"" + id.str() + "\"/>")) << ncx;
  // playOrder counts from 1, so the third chapter is 3.
  EXPECT_TRUE(Contains(ncx, "playOrder=\"3\"><navLabel><text>第3章</text>")) << ncx;
  std::string failed = Member(book, "OEBPS/text/c2.xhtml");
  // A failed chapter's page says that it failed and gives the chapter's address.
  EXPECT_TRUE(Contains(failed, "<p>本章下载失败。</p>\n<p>地址：" + server.Url("/b/2.html") + "</p>"))
      << failed;

  // The identifier comes from the catalog address alone.
  ScopedTempDir again;
  // The same catalog downloaded into another folder gets the same identifier.
  WorkerResult second = Download(rule, again.path(), OutputFormat::kEpub);
  EXPECT_TRUE(Contains(Member(ReadZip(second.outputFile), "OEBPS/content.opf"), id.str()));
  NovelRule other = rule;
  // A different catalog address gives a different identifier.
  other.CatalogAddress = server.Url("/c/");
  ScopedTempDir elsewhere;
  WorkerResult third = Download(other, elsewhere.path(), OutputFormat::kEpub);
  EXPECT_FALSE(Contains(Member(ReadZip(third.outputFile), "OEBPS/content.opf"), id.str()));

  // The book holds its chapters: nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Names of the chapter documents, in archive order, with the 11-character OEBPS/text/ prefix
// removed.
std::vector<std::string> ChapterNames(const fs::path& book) {
  std::vector<std::string> names;
  for (const ZipEntry& entry : ReadZip(book)) {
    if (entry.name.starts_with("OEBPS/text/")) names.push_back(entry.name.substr(11));
  }
  return names;
}

// A chapter as the book receives it: title and text in GBK, and an address made from the number.
NovelChapter Chapter(int number, std::string_view title, std::string_view text) {
  NovelChapter chapter;
  chapter.number = number;
  chapter.address = "http://127.0.0.1/" + std::to_string(number);
  chapter.title = GbkFrom(title);
  chapter.text = GbkFrom(text);
  return chapter;
}

// An update adds chapters to the chapters the book holds; a new download
// starts the book afresh, but only once it has a chapter to put in.
TEST(EpubFileTest, UpdateAddsToTheChaptersTheBookHolds) {
  ScopedTempDir dir;
  const fs::path book = dir / "书.epub";
  // The same novel info serves every open in this test.
  NovelInfo novel{"http://127.0.0.1/b/", GbkFrom("书"), 2};
  std::string error;
  {
    EpubNovelFile file;
    ASSERT_TRUE(file.Open(book, novel, &error)) << error;
    EntryPlace place;
    ASSERT_TRUE(file.Append(Chapter(1, "一", "1"), &place, &error)) << error;
    // What the book stores is told: its document, whose checksum the shelf
    // keeps, and that the book starts afresh with it.
    const std::string document = EpubChapterDocument(Chapter(1, "一", "1"));
    // For the first chapter of a new book, the place is offset 0, with the length and checksum of
    // that chapter's XHTML document.
    EXPECT_EQ(place.offset, 0u);
    EXPECT_EQ(place.length, document.size());
    EXPECT_EQ(place.checksum, EntryChecksum(document));
    EXPECT_TRUE(place.starts_afresh);
    ASSERT_TRUE(file.Append(Chapter(2, "二", "2"), &place, &error)) << error;
    // Later chapters of the same run do not start afresh.
    EXPECT_FALSE(place.starts_afresh);
    // Meanwhile the chapters wait in one hidden file beside the book.
    EXPECT_FALSE(fs::exists(book));
    EXPECT_TRUE(fs::exists(dir / ".书.epub.marrowleaf-spool"));
    // Close builds the book from the spool.
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  EXPECT_EQ(ChapterNames(book), (std::vector<std::string>{"c1.xhtml", "c2.xhtml"}));
  // After that, only the book is left in the folder, and the spool file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  {
    // kContinue adds to the chapters the existing book holds.
    EpubNovelFile file(EpubMode::kContinue);
    ASSERT_TRUE(file.Open(book, novel, &error)) << error;
    ASSERT_TRUE(file.Append(Chapter(3, "三", "3"), nullptr, &error)) << error;
    // Chapter 10 after 3 leaves a gap, and a second chapter 2 replaces the one the book held.
    ASSERT_TRUE(file.Append(Chapter(10, "十", "10"), nullptr, &error)) << error;
    ASSERT_TRUE(file.Append(Chapter(2, "新二", "2"), nullptr, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  // Order is by chapter number, so c10 comes after c3 even though c10 sorts before c2 as a name.
  EXPECT_EQ(ChapterNames(book),
            (std::vector<std::string>{"c1.xhtml", "c2.xhtml", "c3.xhtml", "c10.xhtml"}));
  EXPECT_TRUE(Contains(Member(ReadZip(book), "OEBPS/text/c1.xhtml"), "<h2>一</h2>"));
  EXPECT_TRUE(Contains(Member(ReadZip(book), "OEBPS/text/c2.xhtml"), "<h2>新二</h2>"));
  // The navigation takes the replacing chapter's title as well.
  EXPECT_TRUE(Contains(Member(ReadZip(book), "OEBPS/nav.xhtml"), ">新二</a>"));

  // An update that stores nothing leaves the book as it was.
  const std::string before = ReadBytes(book);
  {
    EpubNovelFile file(EpubMode::kContinue);
    ASSERT_TRUE(file.Open(book, novel, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  EXPECT_EQ(ReadBytes(book), before);
  // So does a new download that stores nothing.
  {
    // A new download that opens and closes without a chapter also keeps the old book. The book is
    // only replaced once a chapter arrives.
    EpubNovelFile file;
    ASSERT_TRUE(file.Open(book, novel, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  EXPECT_EQ(ReadBytes(book), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  {
    EpubNovelFile file;
    ASSERT_TRUE(file.Open(book, novel, &error)) << error;
    // A new download with a single chapter replaces the whole book, so the old chapters 2, 3 and
    // 10 are gone.
    ASSERT_TRUE(file.Append(Chapter(1, "新", "new"), nullptr, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  EXPECT_EQ(ChapterNames(book), std::vector<std::string>{"c1.xhtml"});
  EXPECT_TRUE(Contains(Member(ReadZip(book), "OEBPS/text/c1.xhtml"), "<h2>新</h2>"));
}

// The chapter folder older versions kept beside a book: its chapters are
// read as the book's newer copies, and it goes once the book is written.
TEST(EpubFileTest, OlderVersionsChapterFolderIsTakenInAndRemoved) {
  ScopedTempDir dir;
  const fs::path book = dir / "书.epub";
  NovelInfo novel{"http://127.0.0.1/b/", GbkFrom("书"), 3};
  std::string error;
  {
    EpubNovelFile file;
    ASSERT_TRUE(file.Open(book, novel, &error)) << error;
    ASSERT_TRUE(file.Append(Chapter(1, "一", "1"), nullptr, &error)) << error;
    ASSERT_TRUE(file.Append(Chapter(2, "二", "2"), nullptr, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  // A folder in the older layout: chapter files named by number, plus novel and lock files.
  const fs::path folder = dir / ".书.epub.parts";
  fs::create_directory(folder);
  // Its chapter 2 differs from the book's (旧二 against 二), which shows which copy wins.
  WriteBytes(folder / "2.xhtml", EpubChapterDocument(Chapter(2, "旧二", "2")));
  WriteBytes(folder / "3.xhtml", EpubChapterDocument(Chapter(3, "三", "3")));
  WriteBytes(folder / "novel", "http://127.0.0.1/b/\n书\n");
  WriteBytes(folder / "lock", "");
  {
    EpubNovelFile file(EpubMode::kContinue);
    ASSERT_TRUE(file.Open(book, novel, &error)) << error;
    ASSERT_TRUE(file.Append(Chapter(4, "四", "4"), nullptr, &error)) << error;
    ASSERT_TRUE(file.Close(&error)) << error;
  }
  // The folder's chapters 2 and 3 merge into the book, and the folder's chapter 2 wins over the
  // book's.
  EXPECT_EQ(ChapterNames(book),
            (std::vector<std::string>{"c1.xhtml", "c2.xhtml", "c3.xhtml", "c4.xhtml"}));
  EXPECT_TRUE(Contains(Member(ReadZip(book), "OEBPS/text/c2.xhtml"), "<h2>旧二</h2>"));
  // Once the book is written, the folder is gone and only the book is left.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(EpubFileTest, UnwritableBookIsAClearFailure) {
  TestServer server(StaticSite({
      {"/b/", Page(Catalog("书", 1))},
      {"/b/1.html", Page(GbkChapter("一", "1"))},
  }));
  NovelRule rule = test::ListRule(server.Url("/b/"));
  ScopedTempDir dir;

  // The output folder is a file.
  WriteBytes(dir / "file", "x");
  // An output folder that is a file fails with kCannotWrite, a message naming the path, and no
  // output file.
  WorkerResult result = Download(rule, dir / "file", OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kCannotWrite);
  EXPECT_EQ(GbkToUtf8(result.status), "无法写入输出文件夹：" + (dir / "file").string() + "：不是文件夹");
  EXPECT_TRUE(result.outputFile.empty());

  // The book's name is taken by a folder.
  fs::create_directory(dir / "书.epub");
  // A folder with the book's name fails the same way, with the path in the message. It is removed
  // afterwards, so the next case starts clean.
  result = Download(rule, dir.path(), OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kCannotWrite);
  EXPECT_EQ(GbkToUtf8(result.status), "输出文件不是普通文件：" + (dir / "书.epub").string());
  fs::remove(dir / "书.epub");

  // Another download holds the book.
  EpubNovelFile holder;
  std::string error;
  // An open EpubNovelFile on the book's path holds it, so the download must refuse instead of
  // waiting.
  ASSERT_TRUE(holder.Open(dir / "书.epub", NovelInfo(), &error)) << error;
  result = Download(rule, dir.path(), OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kCannotWrite);
  EXPECT_TRUE(GbkToUtf8(result.status).starts_with("无法写入输出文件："));
  EXPECT_TRUE(Contains(GbkToUtf8(result.status), "另一个下载正在写入"))
      << GbkToUtf8(result.status);
  ASSERT_TRUE(holder.Close(&error)) << error;
  // Once the holder has closed without storing anything, the same download succeeds.
  result = Download(rule, dir.path(), OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone) << GbkToUtf8(result.status);
}

// Pages with every kind of sloppy markup saved chapter pages show: <br> runs
// with and without slash or line breaks, &nbsp; and full-width indents, <p>
// left open, scripts and styles inside the text, <font>, comments, stray "&"
// and "<", references of every kind, tags in capitals, a tag left open.
NovelRule SloppyRule(const std::string& address) {
  // ListRule's layout, with ContentTail set so the text ends at the footer div that every sloppy
  // page ends with.
  NovelRule rule = test::ListRule(address);
  rule.ContentTail = GbkFrom("<div class=#引号bottom#引号>");
  return rule;
}

std::map<std::string, Response> SloppySite() {
  // The footer each sloppy page ends with, where the text is cut.
  const std::string tail = "<div class=\"bottom\"><a href=\"/\">back</a></div></html>";
  // Page 1 is GBK and names its set in an http-equiv meta. Page 2 is UTF-8, with style, script and
  // entity references. Page 3 has numeric and unknown references and an unfinished tag. Page 4
  // names gb2312 and holds control bytes and an unclosed comment.
  return {
      {"/s/", Page(Catalog("乱码测试", 4))},
      {"/s/1.html",
       Page(GbkFrom("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
              "</head><h1> 第一章 雾&amp;灯<font color=red>（求收藏！）</font></h1>\r\n"
              "<div id=\"content\"><script>show_read();</script>&nbsp;&nbsp;&nbsp;&nbsp;灯下有人。"
              "<br />\r\n<br />\r\n&nbsp;&nbsp;&nbsp;&nbsp;他说：“A&B，1<2，3>2。”<br />\r\n<br />\r\n"
              "<font color=#ff0000>报告错误</font><br><br>　　第三段&copy<br><br><!-- 广告 -->"
              "<STRONG>提示：</STRONG><BR>结尾<div align=center><a href=\"/x?a=1&b=2\">链接</a>"
              "</div>\r\n") + tail)},
      {"/s/2.html",
       Page("<html><head><meta charset=\"UTF-8\"><style>p{color:red}</style></head>"
            "<h1>第二章 四灵血<i class=\"iconfont\">&#xe60d;</i></h1><div id=\"content\">"
            "上一页&lt;<br>　　“卡卡卡，嗒嗒……”<br>　　&#39;引号&#39;&rarr;"
            "<p>　　一段<p>　　二段<span>&quot;</span>"
            "<script type=\"text/javascript\">if(a<b){document.write(\"<p>ad</p>\")}</script><br/>"
            "&nbsp;&nbsp;&nbsp;&nbsp;噹——<br/><br/>&nbsp;&nbsp;&nbsp;&nbsp;悠扬" + kBullet +
            "<!--over--><style>\n.x{}\n</style>\n" + tail)},
      {"/s/3.html",
       Page("<html><head><meta charset=utf-8></head><h1>第三章 <b>旧土</b></h1>"
            "<div id=\"content\">\n    <p>列车远去。</p>\n    <p>&#20320;&#x597d; ]]> &bogus; &#;</p>\n"
            "<noscript><iframe src=x></iframe></noscript>残句<font color=\"red" + tail)},
      {"/s/4.html",
       Page(GbkFrom("<html><head><meta charset=gb2312></head><h1>第四章</h1>\r\n<div id=\"content\">"
              "<!--go-->") + "\x01\x1B\x81 " + GbkFrom("〇<BR>&#0;<!-- left open") +
            tail)},
  };
}

// The site of the offline demo, served from demo/site.
Response DemoFile(const HttpRequest& request) {
  // A path ending in / serves that folder's index.html. Any empty read is answered with 404.
  std::string target = request.target;
  if (target.ends_with("/")) target += "index.html";
  std::string bytes = ReadBytes(fs::path(MARROWLEAF_SOURCE_DIR) / "demo/site" / target.substr(1));
  if (bytes.empty()) return Response{404, "Not Found", "", "no"};
  return Page(bytes);
}

// Runs the command through the shell and returns its stdout. If the pipe cannot be opened, the
// result is empty.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    output.append(buffer.data(), n);
  }
  ::pclose(pipe);
  return output;
}

std::string EpubcheckJar() {
  // The EPUBCHECK_JAR variable overrides the usual installed path.
  if (const char* jar = std::getenv("EPUBCHECK_JAR")) return jar;
  return "/usr/share/java/epubcheck.jar";
}

// Every kind of book, validated by epubcheck in one Java process (each start
// of the JVM costs seconds).
TEST(EpubcheckTest, EveryKindOfBookPasses) {
  // The test is skipped, not failed, when the jar or java is absent.
  if (!fs::exists(EpubcheckJar()) || RunCommand("command -v java").empty()) {
    GTEST_SKIP() << "epubcheck not installed (java and " << EpubcheckJar() << ")";
  }
  ScopedTempDir dir;
  std::vector<fs::path> books;

  TestServer demo(test::SiteHandler([](const HttpRequest& request) {
    return std::optional<Response>(DemoFile(request));
  }));
  NovelRule demo_rule;
  std::string error;
  ASSERT_TRUE(LoadRuleFile(fs::path(MARROWLEAF_SOURCE_DIR) / "demo/demo-rule.txt", &demo_rule,
                           &error))
      << error;
  // The demo rule's catalog address is pointed at the local server serving demo/site.
  demo_rule.CatalogAddress = demo.Url("/book/1/");
  fs::create_directory(dir / "demo");
  WorkerResult result = Download(demo_rule, dir / "demo", OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone) << GbkToUtf8(result.status);
  books.push_back(result.outputFile);

  TestServer sloppy(StaticSite(SloppySite()));
  fs::create_directory(dir / "sloppy");
  result = Download(SloppyRule(sloppy.Url("/s/")), dir / "sloppy", OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone) << GbkToUtf8(result.status);
  books.push_back(result.outputFile);
  std::vector<ZipEntry> sloppy_book = ReadZip(result.outputFile);
  const std::string one = Member(sloppy_book, "OEBPS/text/c1.xhtml");
  const std::string two = Member(sloppy_book, "OEBPS/text/c2.xhtml");
  const std::string three = Member(sloppy_book, "OEBPS/text/c3.xhtml");
  const std::string four = Member(sloppy_book, "OEBPS/text/c4.xhtml");
  // In the book, the title's <font> text is kept but not the tag, and & < > are escaped. &copy,
  // though written without its semicolon, becomes ©, and each <br> run or block ends a paragraph.
  EXPECT_TRUE(Contains(one, "<h2>第一章 雾&amp;灯（求收藏！）</h2>\n<p>灯下有人。</p>\n"
                            "<p>他说：“A&amp;B，1&lt;2，3&gt;2。”</p>\n<p>报告错误</p>\n"
                            "<p>第三段©</p>\n<p>提示：</p>\n<p>结尾</p>\n<p>链接</p>\n</body>"))
      << one;
  EXPECT_TRUE(Contains(two, "<h2>第二章 四灵血\xEE\x98\x8D</h2>\n<p>上一页&lt;</p>\n"
                            "<p>“卡卡卡，嗒嗒……”</p>\n<p>'引号'→</p>\n<p>一段</p>\n"
                            "<p>二段&quot;</p>\n<p>噹——</p>\n<p>悠扬" + kBullet + "</p>\n</body>"))
      << two;
  // Numeric references become characters. An unknown reference, a bare &#; and ]]> are escaped as
  // text, and the unfinished font tag is dropped.
  EXPECT_TRUE(Contains(three, "<h2>第三章 旧土</h2>\n<p>列车远去。</p>\n"
                              "<p>你好 ]]&gt; &amp;bogus; &amp;#;</p>\n<p>残句</p>\n</body>"))
      << three;
  EXPECT_TRUE(Contains(four, "<h2>第四章</h2>\n<p>\xEF\xBF\xBD 〇</p>\n<p>\xEF\xBF\xBD</p>\n</body>"))
      << four;
  // After <body>, nothing is left of the scripts, styles, fonts, comments, the script's "ad"
  // output or the iframe.
  for (const std::string* page : {&one, &two, &three, &four}) {
    for (std::string_view markup : {"script", "style", "font", "show_read", "<!--", "ad<", "iframe"}) {
      EXPECT_FALSE(Contains(page->substr(page->find("<body>")), markup))
          << markup << " in\n" << *page;
    }
  }

  // Failed chapters (a missing page, a link without address) inside a book,
  // and a page holding a character GBK lacks.
  TestServer partial(StaticSite({
      {"/p/", Page(GbkFrom("<title>缺章</title><ul><a href=\"1.html\"><a href=\"2.html\">"
                     "<a href=\"javascript:void(0)\"></ul>"))},
      {"/p/1.html", Page(Utf8Chapter("第一章 " + kBullet, "正文" + kBullet))},
  }));
  // Chapter 2 is missing, and the third link is a javascript: address, so two chapters fail.
  fs::create_directory(dir / "partial");
  result = Download(test::ListRule(partial.Url("/p/")), dir / "partial", OutputFormat::kEpub);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kSomeFailed) << GbkToUtf8(result.status);
  EXPECT_EQ(result.failedChapters, 2);
  books.push_back(result.outputFile);
  const std::string failed = Member(ReadZip(result.outputFile), "OEBPS/text/c2.xhtml");
  // The failed chapter's page has the numbered heading and the failure line.
  EXPECT_TRUE(Contains(failed, "<h2>第2章</h2>\n<p>本章下载失败。</p>")) << failed;

  // A book rebuilt by an update with a new chapter.
  {
    EpubNovelFile update(EpubMode::kContinue);
    // The update adds chapter 4 to the book with its two failed chapters.
    NovelInfo novel{partial.Url("/p/"), GbkFrom("缺章"), 4};
    ASSERT_TRUE(update.Open(result.outputFile, novel, &error)) << error;
    ASSERT_TRUE(update.Append(Chapter(4, "第四章", "新的<br>一章"), nullptr, &error)) << error;
    ASSERT_TRUE(update.Close(&error)) << error;
    // Copied under its own name, so the updated book is checked as well as the earlier result
    // listed above.
    fs::copy_file(result.outputFile, dir / "updated.epub");
    books.push_back(dir / "updated.epub");
  }

  // One JVM runs the helper over every book, and the report gets one RESULT line per book.
  std::string command = "java -cp '" + EpubcheckJar() + "' '" MARROWLEAF_SOURCE_DIR
                        "/tests/support/EpubCheckAll.java'";
  for (const fs::path& book : books) command += " '" + book.string() + "'";
  std::string report = RunCommand(command + " 2>&1");
  for (const fs::path& book : books) {
    // Each book must have a "RESULT 0" line followed by its path in the report.
    EXPECT_TRUE(Contains(report, "RESULT 0 " + book.string())) << book << "\n" << report;
  }
}

}  // namespace
}  // namespace marrowleaf
