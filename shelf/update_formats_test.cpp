// Updates of novels kept as UTF-8 text and as EPUB books, and updates that
// fetch several pages at once.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "download/epub_file.h"
#include "download/output_format.h"
#include "shelf/bookshelf.h"
#include "shelf/recording_file.h"
#include "shelf/update.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

namespace fs = std::filesystem;
using test::GbkFrom;
using test::ListRule;
using test::ReadBytes;
using test::RecordingStatus;
using test::ScopedTempDir;
using test::WriteBytes;

// Catalog address of the fake site; Url(n) puts "n.html" under it, and Fetch gets n back by
// cutting this prefix off the chapter address.
constexpr const char* kCatalog = "http://site.test/u/";
// Every title and text ends with this character, so an expected UTF-8 file can only match if the
// writer kept page.utf8_text and did not go through the GBK text.
const std::string kBullet = "\xE2\x80\xA2";  // U+2022, which GBK lacks

// A site of UTF-8 pages behind the fetch seam, safe to call from several
// threads: chapter n has the title "T<n>•" and the text "text <n>•"; a page
// in `failing` answers 503, a page may wait before it answers.
class Utf8Site : public PageFetcher {
 public:
  // order starts as 1..chapters and is the catalog's link order; tests replace or extend it to
  // reorder, add or drop chapters.
  explicit Utf8Site(int chapters) {
    for (int n = 1; n <= chapters; ++n) order.push_back(n);
  }
  static std::string Url(int n) { return std::string(kCatalog) + std::to_string(n) + ".html"; }
  static std::string Title(int n) { return "T" + std::to_string(n) + kBullet; }
  static std::string Text(int n) { return "text " + std::to_string(n) + kBullet; }

  // Counts the call as in flight, reads its delay and failure under the lock, builds the page,
  // then sleeps outside the lock so several fetches can overlap; in_flight_ drops only after the
  // pause, so most_in_flight measures calls that really overlapped.
  FetchedPage Fetch(const std::string& url) override {
    std::chrono::milliseconds pause{0};
    FetchedPage page;
    {
      std::lock_guard lock(mutex_);
      requests.push_back(url);
      ++in_flight_;
      most_in_flight = std::max(most_in_flight, in_flight_);
      if (auto it = delays.find(url); it != delays.end()) pause = it->second;
      // A failing page carries only a status and no text.
      if (failing.count(url)) {
        page.http_status = 503;
        page.status_text = "HTTP/1.1 503 Service Unavailable";
      } else {
        page.http_status = 200;
        std::string utf8;
        // Only the exact catalog address gives the catalog; it lists one link per entry of
        // `order`, in that order.
        if (url == kCatalog) {
          utf8 = "<title>新书</title><ul>";
          for (int n : order) utf8 += "<a href=\"" + std::to_string(n) + ".html\">";
          utf8 += "</ul>";
        } else {
          // stoi reads the digits after the prefix and stops at ".html", so ".../12.html" gives
          // chapter 12.
          int n = std::stoi(url.substr(std::string(kCatalog).size()));
          utf8 = "<h1>" + Title(n) + "</h1><div id=\"content\">" + Text(n) + "</div>";
        }
        // The page carries both encodings, so each output format can take the one it writes.
        page.text = Utf8ToGbk(utf8);
        page.utf8_text = utf8;
      }
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    std::lock_guard lock(mutex_);
    --in_flight_;
    return page;
  }

  std::vector<int> order;
  std::set<std::string> failing;
  std::map<std::string, std::chrono::milliseconds> delays;
  // Update clears this before each update, so a test sees only that update's requests.
  std::vector<std::string> requests;
  // Peak of in_flight_; the parallel test resets it between updates.
  int most_in_flight = 0;

 private:
  // Guards requests, in_flight_ and most_in_flight across fetch threads; tests change the public
  // fields only between runs.
  std::mutex mutex_;
  int in_flight_ = 0;
};

// Chapter n's entry in the UTF-8 text file, numbered `number`.
std::string Utf8Entry(int number, int n) {
  // `number` is the file's numbering and `n` the site's chapter; they differ once the catalog is
  // reordered. Each entry is a heading line, a blank line, the text and a blank line, all with
  // CRLF.
  return "第" + std::to_string(number) + "章 " + Utf8Site::Title(n) + "\r\n\r\n" +
         Utf8Site::Text(n) + "\r\n\r\n";
}
std::string Utf8FailedEntry(int number) {
  // A failed chapter's entry has the same heading and framing but no title and no text, so it is
  // shorter than the fetched entry that later replaces it.
  return "第" + std::to_string(number) + "章 \r\n\r\n\r\n\r\n";
}

// The members of a zip file by name.
std::map<std::string, std::string> ReadZip(const fs::path& file) {
  // An archive that cannot be opened gives an empty map; members that cannot be stat'd or opened
  // are left out.
  std::map<std::string, std::string> members;
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return members;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_uint64_t index = static_cast<zip_uint64_t>(i);
    if (zip_stat_index(archive, index, 0, &stat) != 0) continue;
    zip_file_t* member = zip_fopen_index(archive, index, 0);
    if (member == nullptr) continue;
    std::string bytes(stat.size, '\0');
    zip_int64_t n = zip_fread(member, bytes.data(), stat.size);
    // A short read shrinks the bytes to what was read, and a failed read (negative count) leaves
    // an empty string.
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    zip_fclose(member);
    members[stat.name] = bytes;
  }
  zip_close(archive);
  return members;
}

// The chapter documents of a book, by number.
std::map<int, std::string> BookChapters(const fs::path& book) {
  std::map<int, std::string> chapters;
  for (auto& [name, bytes] : ReadZip(book)) {
    if (name.starts_with("OEBPS/text/c") && name.ends_with(".xhtml")) {
      // substr(12) skips the 12 characters of "OEBPS/text/c" and stoi stops at ".xhtml", so
      // "OEBPS/text/c10.xhtml" gives 10.
      chapters[std::stoi(name.substr(12))] = bytes;
    }
  }
  return chapters;
}

// Takes a member out of a book, as a damaged or edited book may lack it.
void RemoveFromBook(const fs::path& book, const char* name) {
  int code = 0;
  // Flags 0 open an existing archive for change; the deletion is only written by zip_close, which
  // is why its result is asserted.
  zip_t* archive = zip_open(book.c_str(), 0, &code);
  ASSERT_NE(archive, nullptr);
  zip_int64_t index = zip_name_locate(archive, name, 0);
  ASSERT_GE(index, 0) << name;
  ASSERT_EQ(zip_delete(archive, static_cast<zip_uint64_t>(index)), 0);
  ASSERT_EQ(zip_close(archive), 0);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets its own temporary folder with a fresh shelf database in it; status_ records what
// the runs report.
class UpdateFormatsTest : public ::testing::Test {
 protected:
  UpdateFormatsTest() { OpenShelf(dir_ / "bookshelf.sqlite3"); }

  void OpenShelf(const fs::path& file) {
    std::string notice;
    EXPECT_TRUE(shelf_.Open(file, &notice)) << notice;
  }

  // A recorded plain download of the site in `format` into `folder`.
  WorkerResult Download(Utf8Site& site, OutputFormat format, const fs::path& folder,
                        int parallel = 1) {
    fs::create_directories(folder);
    FixedRuleSource fields(ListRule(kCatalog));
    ShelfNovel settings;
    settings.rule = ListRule(kCatalog);
    settings.output_format = OutputFormatName(format);
    settings.parallel = parallel;
    std::unique_ptr<NovelFile> file = MakeNovelFile(format);
    WorkerOptions options = test::QuickOptions(folder, 0, 5);
    options.parallel = parallel;
    std::string shelf_error;
    WorkerResult result =
        RecordedDownload(fields, status_, options, site, *file, &shelf_, settings, &shelf_error);
    EXPECT_EQ(shelf_error, "");
    return result;
  }

  UpdateResult Update(Utf8Site& site, const fs::path& file, bool force = false,
                      std::optional<int> parallel = std::nullopt) {
    UpdateOptions options;
    options.timeout_seconds = 5;
    options.first_retry_pause = std::chrono::milliseconds(5);
    options.later_retry_pause = std::chrono::milliseconds(10);
    options.force = force;
    options.parallel = parallel;
    site.requests.clear();
    std::optional<ShelfNovel> novel = shelf_.NovelByFile(fs::absolute(file));
    EXPECT_TRUE(novel) << file;
    return UpdateNovel(shelf_, novel ? novel->id : 0, status_, options, site);
  }

  ScopedTempDir dir_;
  Bookshelf shelf_;
  RecordingStatus status_;
};

// Chapters 2 and 4 fail first and leave short failure entries; the update replaces both in place
// and appends 5 and 6, so every later chapter's offset must move.
TEST_F(UpdateFormatsTest, Utf8TextAppendsNewAndReplacesFailedInPlaceKeepingUnicode) {
  Utf8Site site(4);
  site.failing = {Utf8Site::Url(2), Utf8Site::Url(4)};
  WorkerResult first = Download(site, OutputFormat::kUtf8Text, dir_ / "out");
  ASSERT_EQ(first.outcome, WorkerResult::Outcome::kSomeFailed);
  const fs::path novel = first.outputFile;
  EXPECT_EQ(ReadBytes(novel), Utf8Entry(1, 1) + Utf8FailedEntry(2) + Utf8Entry(3, 3) +
                                  Utf8FailedEntry(4));

  site.failing.clear();
  site.order = {1, 2, 3, 4, 5, 6};
  UpdateResult result = Update(site, novel);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  EXPECT_EQ(result.repaired, 2);
  EXPECT_EQ(result.appended, 2);
  const std::string whole = Utf8Entry(1, 1) + Utf8Entry(2, 2) + Utf8Entry(3, 3) +
                            Utf8Entry(4, 4) + Utf8Entry(5, 5) + Utf8Entry(6, 6);
  EXPECT_EQ(ReadBytes(novel), whole);
  std::optional<ShelfNovel> row = shelf_.NovelByFile(fs::absolute(novel));
  ASSERT_TRUE(row);
  for (const ShelfChapter& c : shelf_.Chapters(row->id)) {
    EXPECT_TRUE(c.fetched) << c.number;
    // Each recorded offset and length must cut exactly its own entry out of the rewritten file.
    EXPECT_EQ(whole.substr(c.offset, c.length), Utf8Entry(c.number, c.number)) << c.number;
  }

  // An entry appended but not recorded before a crash is cut back (its
  // heading is UTF-8) and fetched again.
  WriteBytes(novel, whole + Utf8Entry(7, 7).substr(0, 11));
  site.order.push_back(7);
  result = Update(site, novel);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  EXPECT_EQ(result.cut_back, 11u);
  EXPECT_EQ(ReadBytes(novel), whole + Utf8Entry(7, 7));

  // A changed entry: nothing is touched.
  std::string changed = ReadBytes(novel);
  // Changes one byte without changing the length, so only a check of the content can notice; the
  // update must leave the file as it is and not append chapter 8.
  changed[changed.find("text 1")] = 'T';
  WriteBytes(novel, changed);
  site.order.push_back(8);
  result = Update(site, novel);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kFileChanged);
  EXPECT_EQ(ReadBytes(novel), changed);
}

// A book's chapters are recorded per document: offset 0, the document's size as length, and its
// checksum, with chapter 2 holding a failed chapter's document.
TEST_F(UpdateFormatsTest, EpubGetsNewAndRepairedChaptersAndPassesEpubcheck) {
  Utf8Site site(3);
  site.failing = {Utf8Site::Url(2)};
  WorkerResult first = Download(site, OutputFormat::kEpub, dir_ / "out");
  ASSERT_EQ(first.outcome, WorkerResult::Outcome::kSomeFailed);
  const fs::path book = first.outputFile;
  std::optional<ShelfNovel> row = shelf_.NovelByFile(fs::absolute(book));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->output_format, "epub");
  // Each chapter recorded as the book stored it: its document's length and
  // checksum.
  std::vector<ShelfChapter> rows = shelf_.Chapters(row->id);
  ASSERT_EQ(rows.size(), 3u);
  std::map<int, std::string> chapters = BookChapters(book);
  for (const ShelfChapter& c : rows) {
    const std::string& document = chapters[c.number];
    EXPECT_EQ(c.offset, 0u);
    EXPECT_EQ(c.length, document.size());
    EXPECT_EQ(c.checksum, EntryChecksum(document));
    EXPECT_EQ(c.fetched, c.number != 2);
  }
  EXPECT_TRUE(Contains(chapters[2], "本章下载失败"));

  // New chapters after the last, the failed one fetched again; links
  // reordered and one removed from the catalog lose and duplicate nothing.
  site.failing.clear();
  // Chapter 1 leaves the catalog, 3 and 2 are already known, and 5 and 4 are new, so they are
  // numbered 4 and 5 in catalog order: site chapter 5 becomes chapter 4.
  site.order = {3, 2, 5, 4};
  UpdateResult result = Update(site, book);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  EXPECT_EQ(result.repaired, 1);
  EXPECT_EQ(result.appended, 2);
  chapters = BookChapters(book);
  ASSERT_EQ(chapters.size(), 5u);
  // Numbers after the last in catalog order: 5 is chapter 4, 4 is chapter 5.
  const std::map<int, int> site_chapter = {{1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 4}};
  for (auto& [number, n] : site_chapter) {
    EXPECT_TRUE(Contains(chapters[number], "<p>" + Utf8Site::Text(n) + "</p>"))
        << number << "\n" << chapters[number];
  }
  for (const ShelfChapter& c : shelf_.Chapters(row->id)) {
    EXPECT_EQ(c.checksum, EntryChecksum(chapters[c.number])) << c.number;
  }
  // Nothing but the book beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(book.parent_path()), fs::directory_iterator()),
            1);
  const fs::path updated = dir_ / "updated.epub";
  // The copy keeps this updated book for the epubcheck run at the end, before the damage below.
  fs::copy_file(book, updated);

  // A download cut short after spooling a chapter it never recorded, and a
  // recorded chapter gone from the book: the first goes, the second is made
  // again.
  {
    // Writing chapter 6 into the store with kKeep mimics a download that spooled a chapter and
    // stopped before recording it; its size is what cut_back must report.
    EpubChapterStore store;
    std::string error;
    ASSERT_TRUE(store.Open(book, EpubStart::kKeep, &error)) << error;
    ASSERT_TRUE(store.Write(6, chapters[5], &error)) << error;
    store.Close();
  }
  RemoveFromBook(book, "OEBPS/text/c3.xhtml");
  result = Update(site, book);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  EXPECT_EQ(result.cut_back, chapters[5].size());
  EXPECT_EQ(result.repaired, 1);
  // Only the catalog and the lost chapter 3 are requested: the unrecorded chapter 6 is dropped,
  // not fetched.
  EXPECT_EQ(site.requests, (std::vector<std::string>{kCatalog, Utf8Site::Url(3)}));
  chapters = BookChapters(book);
  EXPECT_EQ(chapters.size(), 5u);
  EXPECT_TRUE(Contains(chapters[3], Utf8Site::Text(3)));

  // A lost chapter that fails again: a failed chapter's document takes its
  // place, so the book has no hole.
  site.failing = {Utf8Site::Url(1)};
  RemoveFromBook(book, "OEBPS/text/c1.xhtml");
  result = Update(site, book);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kSomeFailed) << result.message;
  chapters = BookChapters(book);
  EXPECT_EQ(chapters.size(), 5u);
  EXPECT_TRUE(Contains(chapters[1], "本章下载失败")) << chapters[1];
  site.failing.clear();
  result = Update(site, book);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  EXPECT_TRUE(Contains(BookChapters(book)[1], Utf8Site::Text(1)));

  // A deleted book is not written again unless forced; then it is
  // downloaded anew.
  fs::remove(book);
  result = Update(site, book);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kFileMissing);
  EXPECT_NE(result.message, "");
  EXPECT_FALSE(fs::exists(book));
  result = Update(site, book, /*force=*/true);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  chapters = BookChapters(book);
  ASSERT_EQ(chapters.size(), 4u);
  EXPECT_TRUE(Contains(chapters[1], Utf8Site::Text(3)));
  EXPECT_EQ(shelf_.Chapters(row->id).size(), 4u);
  EXPECT_EQ(std::distance(fs::directory_iterator(book.parent_path()), fs::directory_iterator()),
            1);

  // EPUBCHECK_JAR overrides the default jar path; with no jar or no java, the test is skipped only
  // after every update check has run.
  const std::string jar = std::getenv("EPUBCHECK_JAR") ? std::getenv("EPUBCHECK_JAR")
                                                       : "/usr/share/java/epubcheck.jar";
  if (!fs::exists(jar) || std::system("command -v java >/dev/null") != 0) {
    GTEST_SKIP() << "epubcheck not installed (java and " << jar << ")";
  }
  // MARROWLEAF_SOURCE_DIR is joined to the adjacent string literals at compile time; stderr goes
  // into the report too.
  std::string command = "java -cp '" + jar + "' '" MARROWLEAF_SOURCE_DIR
                        "/tests/support/EpubCheckAll.java' '" + updated.string() + "' '" +
                        book.string() + "' 2>&1";
  std::string report;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 4096> buffer;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    report.append(buffer.data(), n);
  }
  ::pclose(pipe);
  // The checker is expected to print "RESULT 0 <path>" for each book it finds valid; both the
  // earlier copy and the final book must pass.
  for (const fs::path& checked : {updated, book}) {
    EXPECT_TRUE(Contains(report, "RESULT 0 " + checked.string())) << checked << "\n" << report;
  }
}

TEST_F(UpdateFormatsTest, ParallelUpdateIsByteIdenticalToSequentialAndRemembered) {
  // For each text format the same scenario runs once sequentially and once with 8 workers, each in
  // its own folder, and the final files must match byte for byte.
  for (OutputFormat format : {OutputFormat::kText, OutputFormat::kUtf8Text}) {
    std::string outputs[2];
    for (int parallel : {1, 8}) {
      Utf8Site site(5);
      site.failing = {Utf8Site::Url(3)};
      const fs::path folder = dir_ / (std::string(OutputFormatName(format)) + "-" +
                                      std::to_string(parallel));
      WorkerResult first = Download(site, format, folder);
      ASSERT_FALSE(first.outputFile.empty());
      // Chapter 3 failed in the download and is repaired; now chapter 20 fails, so the update of
      // 6..40 gives kSomeFailed, 1 repaired and 35 appended.
      site.failing = {Utf8Site::Url(20)};
      // Each run seeds its own generator with 7, so both runs get the same 0–7 ms delays. These
      // make parallel fetches finish out of order, which the file's chapter order must not show.
      std::mt19937 random(7);
      for (int n = 6; n <= 40; ++n) {
        site.order.push_back(n);
        site.delays[Utf8Site::Url(n)] = std::chrono::milliseconds(random() % 8);
      }
      UpdateResult result = Update(site, first.outputFile, false, parallel);
      EXPECT_EQ(result.outcome, UpdateResult::Outcome::kSomeFailed) << result.message;
      EXPECT_EQ(result.repaired, 1);
      EXPECT_EQ(result.appended, 35);
      // An update given `parallel` stores it with the novel.
      EXPECT_EQ(shelf_.NovelByFile(fs::absolute(first.outputFile))->parallel, parallel);
      if (parallel > 1) {
        EXPECT_GT(site.most_in_flight, 1);
      }
      // The remembered setting is used without the option.
      site.most_in_flight = 0;
      // 16 more chapters, each delayed 3 ms, so that parallel fetches overlap. With no option
      // given, the stored setting decides: the peak is above 1 for 8 workers and exactly 1 when
      // sequential.
      for (int n = 41; n <= 56; ++n) {
        site.order.push_back(n);
        site.delays[Utf8Site::Url(n)] = std::chrono::milliseconds(3);
      }
      result = Update(site, first.outputFile);
      EXPECT_EQ(result.appended, 16) << result.message;
      if (parallel > 1) {
        EXPECT_GT(site.most_in_flight, 1);
      } else {
        EXPECT_EQ(site.most_in_flight, 1);
      }
      outputs[parallel == 1 ? 0 : 1] = ReadBytes(first.outputFile);
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]) << OutputFormatName(format);
  }
}

}  // namespace
}  // namespace marrowleaf
