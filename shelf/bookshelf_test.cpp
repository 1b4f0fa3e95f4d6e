/*
 * Tests how the bookshelf records downloads and how an update extends or repairs the recorded
 * file, using a fake novel site served through the PageFetcher seam. Each fixture test opens a
 * fresh shelf, downloads the site with RecordedDownload, and then changes the site's catalog
 * order, its failing pages or the novel file itself. It then runs UpdateNovel and checks the
 * file's bytes, the chapter rows and the exact URLs fetched. The open tests build damaged,
 * foreign, newer-schema and unwritable shelf files and check what Open reports and what it leaves
 * on disk.
 */
#include "shelf/bookshelf.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shelf/recording_file.h"
#include "shelf/text_rewrite.h"
#include "shelf/update.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::Entry;
using test::GbkFrom;
using test::ListRule;
using test::ReadBytes;
using test::RecordingStatus;
using test::ScopedTempDir;
using test::WriteBytes;

// Chapter URLs are this plus "<n>.html"; Fetch tells the catalog apart from a chapter page by
// exact equality with this string.
constexpr const char* kCatalog = "http://site.test/b/";

// A novel site behind the fetch seam: chapters by number, in the catalog
// order the test sets; a page in `failing` answers 503.
class Site : public PageFetcher {
 public:
  // The catalog starts by listing chapters 1..chapters in order; tests replace `order` to grow the
  // catalog, reorder it or drop links.
  explicit Site(int chapters) {
    for (int n = 1; n <= chapters; ++n) order.push_back(n);
  }
  // Every request is logged, failing ones included, so tests can assert the exact fetch sequence
  // of an update.
  FetchedPage Fetch(const std::string& url) override {
    requests.push_back(url);
    FetchedPage page;
    // A failing page carries a 503 status and no text at all.
    if (failing.count(url)) {
      page.http_status = 503;
      page.status_text = "HTTP/1.1 503 Service Unavailable";
      return page;
    }
    page.http_status = 200;
    if (url == kCatalog) {
      // Only the title goes through GbkFrom; the link markup is ASCII, so the appended strings
      // keep the page valid GBK. The title also names the output file (see Novel()).
      page.text = GbkFrom("<title>书</title><ul>");
      for (int n : order) page.text += "<a href=\"" + std::to_string(n) + ".html\">";
      page.text += "</ul>";
    } else {
      // Strips the catalog prefix, then everything from the first '.', so ".../b/5.html" gives
      // "5", title "T5" and content "text 5".
      std::string n = url.substr(std::string(kCatalog).size());
      n = n.substr(0, n.find('.'));
      page.text = "<h1>T" + n + "</h1><div id=\"content\">text " + n + "</div>";
    }
    return page;
  }
  static std::string Url(int n) { return std::string(kCatalog) + std::to_string(n) + ".html"; }

  std::vector<int> order;
  std::set<std::string> failing;
  std::vector<std::string> requests;
};

// Entry n of the site, numbered `number` in the file.
std::string SiteEntry(int number, int n) {
  // `number` and `n` differ once the catalog is reordered: SiteEntry(4, 5) is page 5 stored as the
  // fourth entry.
  return Entry(number, "T" + std::to_string(n), "text " + std::to_string(n));
}
// A failed chapter still takes its slot in the file, as an entry with an empty title and empty
// text.
std::string FailedEntry(int number) { return Entry(number, "", ""); }

class BookshelfTest : public ::testing::Test {
 protected:
  // Each fixture test starts from an open shelf under data/ that gives no notice, and an empty
  // out/ directory where the downloads land.
  BookshelfTest() {
    std::string notice;
    EXPECT_TRUE(shelf_.Open(dir_ / "data" / "bookshelf.sqlite3", &notice)) << notice;
    EXPECT_EQ(notice, "");
    out_ = dir_ / "out";
    std::filesystem::create_directory(out_);
  }

  // A recorded plain download of the site.
  WorkerResult Download(Site& site) {
    // The same list rule serves as the download's fields and as the remembered rule, so a later
    // update finds the catalog through the novel's row.
    FixedRuleSource fields(ListRule(kCatalog));
    ShelfNovel settings;
    settings.rule = ListRule(kCatalog);
    TextNovelFile file;
    std::string shelf_error;
    WorkerResult result = RecordedDownload(fields, status_, test::QuickOptions(out_, 0, 5),
                                           site, file, &shelf_, settings, &shelf_error);
    // Every fixture download is expected to be recorded, so any shelf error fails the test.
    EXPECT_EQ(shelf_error, "");
    return result;
  }

  // Short retry pauses keep failing pages from slowing the tests. Clearing `requests` first means
  // each update's fetch list is checked on its own.
  UpdateResult Update(Site& site, bool force = false) {
    UpdateOptions options;
    options.timeout_seconds = 5;
    options.first_retry_pause = std::chrono::milliseconds(5);
    options.later_retry_pause = std::chrono::milliseconds(10);
    options.force = force;
    site.requests.clear();
    return UpdateNovel(shelf_, NovelId(), status_, options, site);
  }

  // Takes the first novel row, or 0 while the shelf holds no novel.
  std::int64_t NovelId() {
    std::vector<ShelfNovel> novels = shelf_.Novels();
    return novels.empty() ? 0 : novels.front().id;
  }
  std::filesystem::path Novel() const { return out_ / "书.txt"; }

  // Declared first, so it is destroyed last: the shelf closes before the temporary directory goes.
  ScopedTempDir dir_;
  std::filesystem::path out_;
  Bookshelf shelf_;
  RecordingStatus status_;
};

TEST_F(BookshelfTest, DownloadRecordsEveryEntryWhereItLies) {
  Site site(3);
  site.failing.insert(Site::Url(2));
  // Bytes already in the file stay ahead of the entries; base_size records them as 12, the length
  // of "notes kept\r\n".
  WriteBytes(Novel(), "notes kept\r\n");
  WorkerResult result = Download(site);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kSomeFailed);
  std::string bytes = ReadBytes(Novel());
  // The failed chapter 2 keeps its place between entries 1 and 3.
  EXPECT_EQ(bytes, "notes kept\r\n" + SiteEntry(1, 1) + FailedEntry(2) + SiteEntry(3, 3));

  std::vector<ShelfNovel> novels = shelf_.Novels();
  ASSERT_EQ(novels.size(), 1u);
  EXPECT_EQ(novels[0].title, GbkFrom("书"));
  EXPECT_EQ(novels[0].output_file, std::filesystem::absolute(Novel()));
  EXPECT_EQ(novels[0].rule, ListRule(kCatalog));
  EXPECT_EQ(novels[0].base_size, 12u);
  EXPECT_EQ(novels[0].chapters, 3);
  EXPECT_EQ(novels[0].failed, 1);
  std::vector<ShelfChapter> chapters = shelf_.Chapters(novels[0].id);
  ASSERT_EQ(chapters.size(), 3u);
  // Each row's offset and length must slice exactly its own entry out of the file, and its
  // checksum is taken over that slice.
  for (const ShelfChapter& c : chapters) {
    std::string entry = bytes.substr(c.offset, c.length);
    EXPECT_EQ(entry, c.number == 2 ? FailedEntry(2) : SiteEntry(c.number, c.number));
    EXPECT_EQ(c.checksum, EntryChecksum(entry));
    EXPECT_EQ(c.address, Site::Url(c.number));
    EXPECT_EQ(c.fetched, c.number != 2);
  }
  // The failed row keeps, as UTF-8, the reason naming the 503 status.
  EXPECT_EQ(chapters[1].reason, "服务器返回状态码 503");
}

TEST_F(BookshelfTest, UpdateAppendsOnlyNewChaptersNumberedAfterTheLast) {
  Site site(3);
  Download(site);
  // The catalog grew, was reordered and lost a link.
  site.order = {3, 1, 5, 4, 6};
  // Chapters 1 and 3 are known and 2 is dropped. The unknown 5, 4 and 6 are appended in catalog
  // order and numbered 4, 5 and 6 after the last number, 3, which is why SiteEntry(4, 5) and
  // SiteEntry(5, 4) appear.
  UpdateResult result = Update(site);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  EXPECT_EQ(result.new_chapters, 3);
  EXPECT_EQ(ReadBytes(Novel()), SiteEntry(1, 1) + SiteEntry(2, 2) + SiteEntry(3, 3) +
                                    SiteEntry(4, 5) + SiteEntry(5, 4) + SiteEntry(6, 6));
  // Only the catalog and the three new pages are fetched; known chapters are not read again.
  EXPECT_EQ(site.requests, (std::vector<std::string>{kCatalog, Site::Url(5), Site::Url(4),
                                                     Site::Url(6)}));
  // Nothing new: the catalog only.
  result = Update(site);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone);
  EXPECT_EQ(GbkToUtf8(result.status), "已是最新");
  EXPECT_EQ(site.requests, std::vector<std::string>{kCatalog});
}

TEST_F(BookshelfTest, FailedChaptersAreReplacedInPlaceKeepingEveryOtherByte) {
  Site site(4);
  site.failing = {Site::Url(1), Site::Url(3)};
  // A prefix the entries must not move.
  WriteBytes(Novel(), "before\r\n");
  Download(site);
  // Bytes a plain download without the shelf added stay where they are.
  std::filesystem::path novel = Novel();
  {
    // The same bytes are written back, so the content is unchanged; the update must still accept
    // the file.
    std::string bytes = ReadBytes(novel);
    WriteBytes(novel, bytes);
  }
  site.failing.clear();
  // Pages 1 and 3 now load and page 5 is new, giving two repairs and one new chapter.
  site.order = {1, 2, 3, 4, 5};
  UpdateResult result = Update(site);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  EXPECT_EQ(result.repaired, 2);
  EXPECT_EQ(result.new_chapters, 1);
  std::string bytes = ReadBytes(novel);
  EXPECT_EQ(bytes, "before\r\n" + SiteEntry(1, 1) + SiteEntry(2, 2) + SiteEntry(3, 3) +
                       SiteEntry(4, 4) + SiteEntry(5, 5));
  std::vector<ShelfChapter> chapters = shelf_.Chapters(NovelId());
  ASSERT_EQ(chapters.size(), 5u);
  for (const ShelfChapter& c : chapters) {
    EXPECT_TRUE(c.fetched) << c.number;
    EXPECT_EQ(bytes.substr(c.offset, c.length), SiteEntry(c.number, c.number)) << c.number;
  }
  // A completed rewrite leaves no temporary file beside the novel.
  EXPECT_FALSE(std::filesystem::exists(RewriteTempPath(novel)));
  // A chapter that fails again keeps its empty entry and its new reason.
  site.failing = {Site::Url(6)};
  site.order.push_back(6);
  EXPECT_EQ(Update(site).outcome, UpdateResult::Outcome::kSomeFailed);
  site.failing.clear();
  EXPECT_EQ(Update(site).outcome, UpdateResult::Outcome::kDone);
  EXPECT_EQ(ReadBytes(novel), bytes + SiteEntry(6, 6));
}

TEST_F(BookshelfTest, ChangedMovedOrDeletedFileIsNotTouched) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    UpdateResult::Outcome outcome;
    bool judged_at_the_end = false;  // the catalog and the next chapter read
  } cases[] = {
      {"a byte of the first entry",
       [](const std::filesystem::path& f) {
         std::string b = ReadBytes(f);
         // The first "text 1" lies in entry 1, so one byte of a recorded entry changes.
         b[b.find("text 1")] = 'T';
         WriteBytes(f, b);
       },
       UpdateResult::Outcome::kFileChanged},
      {"cut short",
       [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 20); },
       UpdateResult::Outcome::kFileChanged},
      {"text added at the end",
       [](const std::filesystem::path& f) { WriteBytes(f, ReadBytes(f) + "my notes\r\n"); },
       UpdateResult::Outcome::kFileChanged, true},
      {"a copy appended without the shelf",
       [](const std::filesystem::path& f) {
         WriteBytes(f, ReadBytes(f) + SiteEntry(1, 1) + SiteEntry(2, 2));
       },
       UpdateResult::Outcome::kFileChanged, true},
      {"deleted",
       [](const std::filesystem::path& f) { std::filesystem::remove(f); },
       UpdateResult::Outcome::kFileMissing},
  };
  // Each case gets its own shelf file and an empty out directory, so no record or file from one
  // case reaches the next.
  for (const Case& c : cases) {
    ScopedTempDir scratch;
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    ASSERT_TRUE(shelf_.Open(scratch / "shelf.sqlite3", nullptr));
    Site site(2);
    // Chapter 2 is left as a failed entry, which an unforced update would replace in place.
    site.failing.insert(Site::Url(2));
    Download(site);
    c.change(Novel());
    std::string changed = ReadBytes(Novel());
    site.failing.clear();
    // Page 2 now loads and chapter 3 is new.
    site.order = {1, 2, 3};
    UpdateResult refused = Update(site);
    EXPECT_EQ(refused.outcome, c.outcome) << c.name;
    EXPECT_NE(refused.message, "") << c.name;
    // A refused update leaves the file byte for byte as the change left it.
    EXPECT_EQ(ReadBytes(Novel()), changed) << c.name;
    // Bytes after the last entry are judged against the entries the
    // catalog's next chapters would give: only those are fetched.
    EXPECT_EQ(site.requests.size(), c.judged_at_the_end ? 2u : 0u) << c.name;
    // Forced: the new chapter only (a deleted file: the whole novel anew).
    UpdateResult forced = Update(site, /*force=*/true);
    // Forcing appends only the new chapter 3 after the changed bytes; the failed entry 2 stays
    // empty. A deleted file is downloaded anew: chapters 1 to 3.
    EXPECT_EQ(forced.outcome, UpdateResult::Outcome::kDone) << c.name << forced.message;
    if (c.outcome == UpdateResult::Outcome::kFileMissing) {
      EXPECT_EQ(ReadBytes(Novel()), SiteEntry(1, 1) + SiteEntry(2, 2) + SiteEntry(3, 3));
    } else {
      EXPECT_EQ(ReadBytes(Novel()), changed + SiteEntry(3, 3)) << c.name;
    }
  }
}

// A crash between the appends and their record leaves entries too many at
// the end: they go before the update appends.
TEST_F(BookshelfTest, UnrecordedTrailingEntriesAreCutBack) {
  Site site(2);
  Download(site);
  // -2 is a whole entry plus the first 9 bytes of the next one, -1 is one whole entry, and 5, 2
  // and 1 are prefixes of an entry of that many bytes.
  for (int cut : {-2, -1, 5, 2, 1}) {
    // The next chapter after those already listed. The loop accumulates, so each round builds on
    // the file the round before left.
    int n = static_cast<int>(site.order.size()) + 1;
    std::string trailing = cut == -2   ? SiteEntry(n, n) + SiteEntry(n + 1, n + 1).substr(0, 9)
                           : cut < 0 ? SiteEntry(n, n)
                                     : SiteEntry(n, n).substr(0, cut);
    std::string recorded = ReadBytes(Novel());
    WriteBytes(Novel(), recorded + trailing);
    // The catalog lists the chapters the cut entries were made of.
    site.order.push_back(n);
    std::string appended = SiteEntry(n, n);
    if (cut == -2) {
      site.order.push_back(n + 1);
      appended += SiteEntry(n + 1, n + 1);
    }
    UpdateResult result = Update(site);
    EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
    // Every trailing byte is cut back, whether the trailing entries are whole or partial.
    EXPECT_EQ(result.cut_back, trailing.size());
    EXPECT_EQ(ReadBytes(Novel()), recorded + appended);
  }
}

TEST_F(BookshelfTest, RewriteCutShortIsFinishedByTheNextUpdate) {
  Site site(3);
  site.failing.insert(Site::Url(2));
  Download(site);
  std::string old_bytes = ReadBytes(Novel());
  std::string new_bytes = SiteEntry(1, 1) + SiteEntry(2, 2) + SiteEntry(3, 3);
  // As if killed after the shelf learnt of the rewrite, before the rename.
  std::vector<ShelfChapter> rows = shelf_.Chapters(NovelId());
  // Stands in for the update's rewrite: the repaired content is put in the temporary file, and the
  // shelf records it as pending through ReplaceEntries.
  std::filesystem::path temp = RewriteTempPath(Novel());
  WriteBytes(temp, new_bytes);
  ShelfChapter two = rows[1];
  two.fetched = true;
  two.length = SiteEntry(2, 2).size();
  two.checksum = EntryChecksum(SiteEntry(2, 2));
  // Entry 1 stays at 0 and entry 2 keeps its offset; entry 3 moves to follow entry 2's new, longer
  // length.
  std::vector<std::pair<std::int64_t, std::uint64_t>> offsets = {
      {rows[0].id, 0}, {rows[1].id, rows[1].offset},
      {rows[2].id, rows[1].offset + two.length}};
  std::string error;
  // The pending rewrite is given as the temporary path plus the file's size before the rewrite.
  ASSERT_TRUE(shelf_.ReplaceEntries(NovelId(), {two}, offsets, {temp, old_bytes.size()}, &error))
      << error;
  site.failing.clear();
  UpdateResult result = Update(site);
  EXPECT_EQ(result.outcome, UpdateResult::Outcome::kDone) << result.message;
  // The update completes the rename, so the file holds the repaired content.
  EXPECT_EQ(ReadBytes(Novel()), new_bytes);
  EXPECT_FALSE(shelf_.Pending(NovelId()));
  // No chapter is fetched again, because the pending rewrite already held chapter 2.
  EXPECT_EQ(result.retried, 0);
}

TEST_F(BookshelfTest, SecondUserOfANovelIsBusy) {
  Site site(2);
  Download(site);
  NovelLock other;
  // Taken without waiting. While another holder has it, an update reports busy instead of
  // blocking.
  ASSERT_EQ(other.Lock(shelf_.path(), Novel(), false, nullptr), NovelLock::Result::kLocked);
  EXPECT_EQ(Update(site).outcome, UpdateResult::Outcome::kBusy);
  other.Unlock();
  EXPECT_EQ(Update(site).outcome, UpdateResult::Outcome::kDone);
}

TEST(BookshelfOpenTest, DamagedOrForeignFileIsMovedAsideAndANewOneStarted) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"not a database", [](const std::filesystem::path& f) { WriteBytes(f, "hello, world"); }},
      {"damaged pages",
       [](const std::filesystem::path& f) {
         // A real shelf with one novel, checkpointed into the main file and closed, so all of its
         // rows lie in the main file.
         Bookshelf shelf;
         ASSERT_TRUE(shelf.Open(f, nullptr));
         ShelfNovel novel;
         novel.output_file = "/tmp/x.txt";
         ASSERT_NE(shelf.AddOrRefreshNovel(novel, nullptr), 0);
         shelf.db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
         shelf.db().Close();
         std::string bytes = ReadBytes(f);
         // Every byte after the first 4096 is overwritten with a fill byte; the file's header
         // stays intact.
         for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         WriteBytes(f, bytes);
       }},
      {"another program's database",
       [](const std::filesystem::path& f) {
         // A valid SQLite database whose only table is unrelated to the shelf.
         Database db;
         ASSERT_TRUE(db.Open(f, nullptr));
         ASSERT_TRUE(db.Exec("CREATE TABLE mine (x); INSERT INTO mine VALUES (1)"));
       }},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    std::filesystem::path file = dir / "bookshelf.sqlite3";
    c.make(file);
    // Kept so the copy moved aside can be compared byte for byte.
    std::string before = ReadBytes(file);
    Bookshelf shelf;
    std::string notice;
    EXPECT_TRUE(shelf.Open(file, &notice)) << c.name << ": " << notice;
    // The notice names the moved-aside path: the file's name followed by ".broken-".
    EXPECT_NE(notice.find("已移到 " + file.string() + ".broken-"), std::string::npos)
        << c.name << ": " << notice;
    EXPECT_TRUE(shelf.Novels().empty()) << c.name;
    int aside = 0;
    // Counts the moved-aside files while ignoring their -wal and -shm companions; there must be
    // exactly one, identical to the original.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("bookshelf.sqlite3.broken-") && !name.ends_with("-wal") &&
          !name.ends_with("-shm")) {
        ++aside;
        EXPECT_TRUE(ReadBytes(entry.path()) == before) << c.name;
      }
    }
    EXPECT_EQ(aside, 1) << c.name;
  }
}

TEST(BookshelfOpenTest, SchemaIsVersionedAndANewerOneLeftAlone) {
  ScopedTempDir dir;
  std::filesystem::path file = dir / "bookshelf.sqlite3";
  {
    Bookshelf shelf;
    ASSERT_TRUE(shelf.Open(file, nullptr));
    Statement version(shelf.db(), "PRAGMA user_version");
    ASSERT_TRUE(version.Step());
    // A new shelf is stamped with kSchemaVersion and runs in WAL mode.
    EXPECT_EQ(version.Int(0), Bookshelf::kSchemaVersion);
    Statement mode(shelf.db(), "PRAGMA journal_mode");
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.Text(0), "wal");
    // Stands in for a newer schema. Open then refuses and leaves the file where it is rather than
    // moving it aside.
    shelf.db().Exec("PRAGMA user_version = 99");
  }
  Bookshelf shelf;
  std::string notice;
  EXPECT_FALSE(shelf.Open(file, &notice));
  EXPECT_NE(notice.find("更新版本的 Marrowleaf"), std::string::npos) << notice;
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A shelf that cannot be written: the download goes on and says so.
TEST(BookshelfOpenTest, UnwritableShelfLeavesTheDownloadAlone) {
  ScopedTempDir dir;
  WriteBytes(dir / "a-file", "");
  // Two unusable places: a path under a regular file, and a shelf whose -wal companion name is
  // taken by a directory.
  std::filesystem::create_directories(dir / "walled" / "bookshelf.sqlite3-wal");
  for (std::filesystem::path file :
       {dir / "a-file" / "bookshelf.sqlite3", dir / "walled" / "bookshelf.sqlite3"}) {
    Bookshelf shelf;
    std::string notice;
    EXPECT_FALSE(shelf.Open(file, &notice)) << file;
    EXPECT_NE(notice.find("无法使用"), std::string::npos) << notice;
    Site site(2);
    FixedRuleSource fields(ListRule(kCatalog));
    TextNovelFile text;
    RecordingStatus status;
    std::string shelf_error;
    ShelfNovel settings;
    // The failed shelf is passed in as it is, and the download still writes the whole novel as a
    // plain download.
    WorkerResult result =
        RecordedDownload(fields, status, test::QuickOptions(dir.path(), 0, 5), site, text,
                         &shelf, settings, &shelf_error);
    EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
    EXPECT_EQ(ReadBytes(dir / "书.txt"), SiteEntry(1, 1) + SiteEntry(2, 2));
    // Removed so the second path starts from no file.
    std::filesystem::remove(dir / "书.txt");
  }
}

}  // namespace
}  // namespace marrowleaf
