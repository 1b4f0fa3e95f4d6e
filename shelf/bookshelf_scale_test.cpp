// The bookshelf at the size of a large library: counts and dates kept with
// each novel (true after every kind of write, and after an upgrade from the
// previous schema), no lookup that reads other novels' chapters, and a
// damaged page met in use checked at the next open.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "shelf/bookshelf.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"

namespace marrowleaf {
namespace {

using test::ReadBytes;
using test::ScopedTempDir;
using test::WriteBytes;

// A novel of `count` recorded chapters; every `failed_every`-th one failed.
// Each address holds a text that can be found in the file.
std::int64_t AddNovel(Bookshelf& shelf, const std::string& name, int count, int failed_every,
                      std::int64_t fetched_at = 1000) {
  ShelfNovel novel;
  novel.output_file = "/tmp/" + name + ".txt";
  novel.title = name;
  std::int64_t id = shelf.AddOrRefreshNovel(novel, nullptr);
  EXPECT_NE(id, 0);
  std::vector<ShelfChapter> rows;
  for (int n = 1; n <= count; ++n) {
    ShelfChapter row;
    row.number = n;
    row.address = "http://site.test/" + name + "/chapter-" + std::to_string(n) + ".html" +
                  std::string(120, 'x');
    row.fetched = failed_every == 0 || n % failed_every != 0;
    row.reason = row.fetched ? "" : "HTTP 404";
    row.offset = static_cast<std::uint64_t>(n) * 100;
    row.length = 100;
    row.fetched_at = fetched_at + n;
    rows.push_back(row);
  }
  EXPECT_TRUE(shelf.RecordChapters(id, rows, nullptr));
  return id;
}

// What the chapter rows themselves say of a novel: entries, failed, latest.
struct Truth {
  int chapters = 0, failed = 0;
  std::int64_t latest = 0;
};
Truth Count(Bookshelf& shelf, std::int64_t id) {
  Statement query(shelf.db(),
                  "SELECT count(*), coalesce(sum(state = 'failed'), 0),"
                  " coalesce(max(fetched_at), 0) FROM chapters WHERE novel_id = ?1");
  query.Bind(1, id);
  EXPECT_TRUE(query.Step());
  return {static_cast<int>(query.Int(0)), static_cast<int>(query.Int(1)), query.Int(2)};
}

void ExpectCountsTrue(Bookshelf& shelf, const std::string& step) {
  for (const ShelfNovel& novel : shelf.Novels()) {
    Truth truth = Count(shelf, novel.id);
    EXPECT_EQ(novel.chapters, truth.chapters) << step << ", novel " << novel.id;
    EXPECT_EQ(novel.failed, truth.failed) << step << ", novel " << novel.id;
    EXPECT_GE(novel.updated_at, truth.latest) << step << ", novel " << novel.id;
  }
}

TEST(BookshelfScaleTest, CountsAndDateFollowEveryWrite) {
  ScopedTempDir dir;
  Bookshelf shelf;
  ASSERT_TRUE(shelf.Open(dir / "bookshelf.sqlite3", nullptr));
  std::int64_t a = AddNovel(shelf, "a", 30, 4);
  std::int64_t b = AddNovel(shelf, "b", 10, 0);
  ExpectCountsTrue(shelf, "recorded");
  EXPECT_EQ(shelf.NovelById(a)->failed, 7);

  std::vector<ShelfChapter> failed = shelf.FailedChapters(a);
  ASSERT_EQ(failed.size(), 7u);
  std::vector<ShelfChapter> repaired(failed.begin(), failed.begin() + 3);
  for (ShelfChapter& chapter : repaired) {
    chapter.fetched = true;
    chapter.fetched_at = 5000;
  }
  ASSERT_TRUE(shelf.ReplaceEntryStates(a, repaired, nullptr));
  ExpectCountsTrue(shelf, "repaired in place");
  EXPECT_EQ(shelf.NovelById(a)->failed, 4);
  EXPECT_GE(shelf.NovelById(a)->updated_at, 5000);

  ShelfChapter broken = shelf.Chapters(a).front();
  broken.fetched = false;
  broken.reason = "HTTP 503";
  ASSERT_TRUE(shelf.ReplaceEntries(a, {broken}, {{broken.id, 7}}, {"/tmp/a.new", 1}, nullptr));
  ASSERT_TRUE(shelf.UpdateFailure(broken.id, "HTTP 500", nullptr));
  ExpectCountsTrue(shelf, "rewritten");
  EXPECT_EQ(shelf.NovelById(a)->failed, 5);

  ASSERT_TRUE(shelf.ResetNovel(a, 0, nullptr));
  ExpectCountsTrue(shelf, "reset");
  EXPECT_EQ(shelf.NovelById(a)->chapters, 0);
  AddNovel(shelf, "a", 3, 2);  // the same file: a new download of it
  ExpectCountsTrue(shelf, "downloaded again");
  EXPECT_EQ(shelf.NovelById(a)->chapters, 3);

  ASSERT_TRUE(shelf.RemoveNovel(a, nullptr));
  ExpectCountsTrue(shelf, "removed");
  EXPECT_EQ(shelf.Novels().size(), 1u);
  EXPECT_EQ(shelf.NovelById(b)->chapters, 10);
}

// A shelf as an earlier version wrote it (before the kept counts, before the
// rule's settings, before the file's device and inode) opens with its counts
// and dates right, and keeps what it had.
// Rows go in several to a statement: every row of a batch of any size comes
// back as it was given, in order, and the counts follow.
TEST(BookshelfScaleTest, BatchesOfEverySizeAreRecordedWhole) {
  ScopedTempDir dir;
  Bookshelf shelf;
  ASSERT_TRUE(shelf.Open(dir / "bookshelf.sqlite3", nullptr));
  for (int count : {1, 49, 50, 51, 123}) {
    const std::string name = "n" + std::to_string(count);
    std::int64_t id = AddNovel(shelf, name, count, 7);
    std::vector<ShelfChapter> rows = shelf.Chapters(id);
    ASSERT_EQ(rows.size(), static_cast<size_t>(count)) << name;
    for (int n = 1; n <= count; ++n) {
      const ShelfChapter& row = rows[static_cast<size_t>(n - 1)];
      EXPECT_EQ(row.number, n) << name;
      EXPECT_EQ(row.address, "http://site.test/" + name + "/chapter-" + std::to_string(n) +
                                 ".html" + std::string(120, 'x'))
          << name;
      EXPECT_EQ(row.fetched, n % 7 != 0) << name << " " << n;
      EXPECT_EQ(row.reason, row.fetched ? "" : "HTTP 404") << name << " " << n;
      EXPECT_EQ(row.offset, static_cast<std::uint64_t>(n) * 100) << name;
      EXPECT_EQ(row.fetched_at, 1000 + n) << name;
    }
    Truth truth = Count(shelf, id);
    std::optional<ShelfNovel> novel = shelf.NovelById(id);
    ASSERT_TRUE(novel) << name;
    EXPECT_EQ(novel->chapters, count) << name;
    EXPECT_EQ(novel->failed, truth.failed) << name;
    EXPECT_EQ(truth.failed, count / 7) << name;
  }
}

TEST(BookshelfScaleTest, EarlierSchemasAreBroughtUpWithTheirCounts) {
  // What each step up added, taken off again, newest first.
  const char* const kDowngrades[] = {
      "DROP INDEX chapters_failed;"
      "ALTER TABLE novels DROP COLUMN chapter_count;"
      "ALTER TABLE novels DROP COLUMN failed_count;",
      "ALTER TABLE novels DROP COLUMN rule_settings;",
      "ALTER TABLE novels DROP COLUMN file_device;"
      "ALTER TABLE novels DROP COLUMN file_inode;",
  };
  for (int version : {3, 2, 1}) {
    SCOPED_TRACE("schema " + std::to_string(version));
    ScopedTempDir dir;
    std::filesystem::path file = dir / "bookshelf.sqlite3";
    {
      Bookshelf shelf;
      ASSERT_TRUE(shelf.Open(file, nullptr));
      std::int64_t a = AddNovel(shelf, "a", 40, 3, 2000);
      AddNovel(shelf, "b", 5, 0, 3000);
      ShelfNovel with_settings = *shelf.NovelById(a);
      with_settings.rule.settings = {{"next", "nextpage"}};
      ASSERT_NE(shelf.AddOrRefreshNovel(with_settings, nullptr), 0);
      for (int v = Bookshelf::kSchemaVersion; v > version; --v) {
        ASSERT_TRUE(shelf.db().Exec(kDowngrades[Bookshelf::kSchemaVersion - v]));
      }
      ASSERT_TRUE(shelf.db().Exec("UPDATE novels SET updated_at = 1; PRAGMA user_version = " +
                                  std::to_string(version)));
    }
    Bookshelf shelf;
    std::string notice;
    ASSERT_TRUE(shelf.Open(file, &notice)) << notice;
    EXPECT_EQ(notice, "");
    Statement schema(shelf.db(), "PRAGMA user_version");
    ASSERT_TRUE(schema.Step());
    EXPECT_EQ(schema.Int(0), Bookshelf::kSchemaVersion);
    std::vector<ShelfNovel> novels = shelf.Novels();
    ASSERT_EQ(novels.size(), 2u);
    EXPECT_EQ(novels[0].chapters, 40);
    EXPECT_EQ(novels[0].failed, 13);
    EXPECT_EQ(novels[0].updated_at, 2040);
    EXPECT_EQ(novels[1].chapters, 5);
    EXPECT_EQ(novels[1].updated_at, 3005);
    if (version >= 3) {
      EXPECT_EQ(novels[0].rule.settings, (std::vector<RuleSetting>{{"next", "nextpage"}}));
    }
    AddNovel(shelf, "b", 2, 1);  // and keeps them from now on
    ExpectCountsTrue(shelf, "after the upgrade");
  }
}

// Every statement a run makes finds its rows through an index: no scan of
// the chapter table (a scan of the novels, a small table, only for the list).
TEST(BookshelfScaleTest, NoLookupScansTheChapters) {
  ScopedTempDir dir;
  Bookshelf shelf;
  ASSERT_TRUE(shelf.Open(dir / "bookshelf.sqlite3", nullptr));
  std::set<std::string> statements;
  sqlite3_trace_v2(
      shelf.db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* into, void* statement, void*) {
        if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) {
          static_cast<std::set<std::string>*>(into)->insert(sql);
        }
        return 0;
      },
      &statements);
  std::int64_t a = AddNovel(shelf, "a", 20, 5);
  AddNovel(shelf, "b", 20, 0);
  shelf.Novels();
  shelf.NovelByFile("/tmp/b.txt");
  shelf.NovelsByAddress("http://site.test/");
  shelf.Extent(a);
  shelf.Chapters(a);
  std::vector<ShelfChapter> failed = shelf.FailedChapters(a);
  ASSERT_FALSE(failed.empty());
  failed.front().fetched = true;
  shelf.ReplaceEntryStates(a, {failed.front()}, nullptr);
  shelf.UpdateFailure(failed.back().id, "again", nullptr);
  shelf.Pending(a);
  shelf.ClearPending(a, nullptr);
  shelf.SetDelay(a, 10, nullptr);
  shelf.Touch(a, nullptr);
  shelf.ResetNovel(a, 0, nullptr);
  shelf.RemoveNovel(a, nullptr);
  sqlite3_trace_v2(shelf.db().handle(), 0, nullptr, nullptr);

  const std::regex chapter_scan(R"(^SCAN (chapters|c)\b)");
  const std::regex any_scan(R"(^SCAN (?!CONSTANT))");
  const std::regex chapter_read(R"(^(SCAN|SEARCH) (chapters|c)\b)");
  int planned = 0;
  for (const std::string& sql : statements) {
    if (sql.starts_with("PRAGMA") || sql.starts_with("BEGIN") || sql.starts_with("COMMIT") ||
        sql.starts_with("ROLLBACK")) {
      continue;
    }
    Statement plan(shelf.db(), "EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan.ok()) << sql;
    ++planned;
    bool listing = sql.find("FROM novels n  ORDER BY") != std::string::npos;
    while (plan.Step()) {
      std::string detail = plan.Text(3);
      EXPECT_FALSE(std::regex_search(detail, chapter_scan)) << sql << "\n  " << detail;
      if (listing) {  // the list reads the novels' own rows only
        EXPECT_FALSE(std::regex_search(detail, chapter_read)) << sql << "\n  " << detail;
      } else {
        EXPECT_FALSE(std::regex_search(detail, any_scan)) << sql << "\n  " << detail;
      }
    }
  }
  EXPECT_GT(planned, 10);
  EXPECT_TRUE(std::any_of(statements.begin(), statements.end(), [](const std::string& sql) {
    return sql.find("FROM novels n  ORDER BY") != std::string::npos;
  }));
}

// A damaged page the open does not read is noticed when a use meets it;
// the next open then reads the whole shelf and moves it aside.
TEST(BookshelfScaleTest, DamageMetInUseIsCheckedAtTheNextOpen) {
  ScopedTempDir dir;
  std::filesystem::path file = dir / "bookshelf.sqlite3";
  std::int64_t id = 0;
  {
    Bookshelf shelf;
    ASSERT_TRUE(shelf.Open(file, nullptr));
    id = AddNovel(shelf, "a", 400, 0);
    std::vector<std::string> problems;
    EXPECT_EQ(shelf.Check(&problems), Bookshelf::Health::kSound);
    EXPECT_TRUE(problems.empty());
    ASSERT_TRUE(shelf.db().Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  // The page that holds chapter 200's row: neither a table's top nor its end.
  std::string bytes = ReadBytes(file);
  size_t at = bytes.find("/a/chapter-200.html");
  ASSERT_NE(at, std::string::npos);
  const size_t page = at / 4096 * 4096;
  for (size_t i = page; i < page + 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  WriteBytes(file, bytes);
  {
    Bookshelf shelf;
    std::string notice;
    ASSERT_TRUE(shelf.Open(file, &notice)) << notice;
    EXPECT_EQ(notice, "");
    EXPECT_EQ(shelf.NovelById(id)->chapters, 400);
    EXPECT_LT(shelf.Chapters(id).size(), 400u);
    EXPECT_FALSE(std::filesystem::exists(shelf.CheckMark()));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "bookshelf.sqlite3.check"));
  Bookshelf shelf;
  std::string notice;
  ASSERT_TRUE(shelf.Open(file, &notice)) << notice;
  EXPECT_NE(notice.find("已移到 " + file.string() + ".broken-"), std::string::npos) << notice;
  EXPECT_FALSE(shelf.moved_aside().empty());
  EXPECT_TRUE(shelf.Novels().empty());
  EXPECT_FALSE(std::filesystem::exists(shelf.CheckMark()));
}

}  // namespace
}  // namespace marrowleaf
