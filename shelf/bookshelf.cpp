/*
 * Keeps a shelf of novels and their chapter entries in one SQLite file, and hands out per-novel
 * file locks beside it. Open goes through OpenExisting and Migrate: they check the application id,
 * the schema version and that the data can be read, switch to WAL, and run each missing migration
 * step. A damaged or foreign file is renamed aside, together with its -wal and -shm files, and a
 * new shelf is made in its place. Novel rows are keyed by their normalized output file and carry
 * chapter and failure counts, which every chapter write updates in the same transaction so that
 * listing the shelf reads no chapter rows. NovelLock takes an flock on a file named by a checksum
 * of its key, in a ".locks" folder next to the shelf.
 */
#include "shelf/bookshelf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "download/rule_settings.h"
#include "download/polite_fetcher.h"
#include "text/posix_file.h"

namespace marrowleaf {

namespace {

// "MLSH": marks the file as ours, so another program's database is told apart.
constexpr std::int64_t kApplicationId = 0x4D4C5348;
// Given to SetBusyTimeout after each open, so a statement that meets another connection's lock
// waits up to 10 seconds before it fails.
constexpr int kBusyTimeoutMs = 10000;

// Each step brings the schema from version i to i + 1.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE novels ("
    "  id INTEGER PRIMARY KEY,"
    "  catalog_address BLOB NOT NULL, catalog_head BLOB NOT NULL, catalog_tail BLOB NOT NULL,"
    "  link_pattern BLOB NOT NULL, title_head BLOB NOT NULL, title_tail BLOB NOT NULL,"
    "  content_head BLOB NOT NULL, content_tail BLOB NOT NULL,"
    "  title BLOB NOT NULL,"
    "  output_file TEXT NOT NULL UNIQUE,"
    "  output_format TEXT NOT NULL,"
    "  base_size INTEGER NOT NULL DEFAULT 0,"
    "  added_at INTEGER NOT NULL,"
    "  updated_at INTEGER NOT NULL,"
    "  delay_ms INTEGER NOT NULL DEFAULT 0,"
    "  parallel INTEGER NOT NULL DEFAULT 1,"
    "  retries INTEGER NOT NULL DEFAULT 2,"
    "  pending_temp TEXT,"
    "  pending_old_size INTEGER);"
    "CREATE INDEX novels_by_address ON novels(catalog_address);"
    "CREATE TABLE chapters ("
    "  id INTEGER PRIMARY KEY,"
    "  novel_id INTEGER NOT NULL REFERENCES novels(id) ON DELETE CASCADE,"
    "  number INTEGER NOT NULL,"
    "  address BLOB NOT NULL,"
    "  state TEXT NOT NULL CHECK (state IN ('fetched', 'failed')),"
    "  reason TEXT,"
    "  entry_offset INTEGER NOT NULL,"
    "  entry_length INTEGER NOT NULL,"
    "  checksum INTEGER NOT NULL,"
    "  fetched_at INTEGER NOT NULL);"
    "CREATE INDEX chapters_by_offset ON chapters(novel_id, entry_offset);",
    // 1 -> 2: the file's device and inode, to tell it from a link put in its
    // place (0: not known yet).
    "ALTER TABLE novels ADD COLUMN file_device INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE novels ADD COLUMN file_inode INTEGER NOT NULL DEFAULT 0;",
    // 2 -> 3: the rule's settings after its eight fields ("key=value" lines)
    "ALTER TABLE novels ADD COLUMN rule_settings BLOB NOT NULL DEFAULT x'';",
    // 3 -> 4: each novel keeps its counts and latest time, so that listing
    // the shelf reads no chapter rows (every write of chapters below keeps
    // them, in the same transaction). Failed chapters have an index of their
    // own.
    "ALTER TABLE novels ADD COLUMN chapter_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE novels ADD COLUMN failed_count INTEGER NOT NULL DEFAULT 0;"
    // One pass over the chapter rows in the order they lie (through the
    // index, each row would be a seek of its own).
    "UPDATE novels SET chapter_count = t.entries, failed_count = t.failed,"
    "  updated_at = max(novels.updated_at, t.latest)"
    " FROM (SELECT novel_id, count(*) AS entries, sum(state = 'failed') AS failed,"
    "              max(fetched_at) AS latest"
    "       FROM chapters NOT INDEXED GROUP BY novel_id) AS t"
    " WHERE t.novel_id = novels.id;"
    "CREATE INDEX chapters_failed ON chapters(novel_id, entry_offset) WHERE state = 'failed';",
};
// Must equal kSchemaVersion. A new step appended to kMigrations breaks the build until the version
// is raised with it.
constexpr int kMigrationCount = sizeof(kMigrations) / sizeof(kMigrations[0]);
static_assert(kMigrationCount == Bookshelf::kSchemaVersion);


// The order here is the order ReadNovel reads by position: id at 0, the rule fields at 1 to 8,
// title at 9, and so on up to rule_settings at 22. Both must change together.
constexpr const char* kNovelColumns =
    "n.id, n.catalog_address, n.catalog_head, n.catalog_tail, n.link_pattern, n.title_head,"
    " n.title_tail, n.content_head, n.content_tail, n.title, n.output_file, n.output_format,"
    " n.base_size, n.added_at, n.updated_at, n.delay_ms, n.parallel, n.retries,"
    " n.chapter_count, n.failed_count, n.file_device, n.file_inode, n.rule_settings";

// Reads one row selected with kNovelColumns, by column index.
ShelfNovel ReadNovel(const Statement& row) {
  ShelfNovel novel;
  novel.id = row.Int(0);
  // Rule fields follow RuleField order, the same order AddOrRefreshNovel binds to parameters 1 to
  // 8.
  for (int f = 0; f < kRuleFieldCount; ++f) {
    novel.rule.Field(static_cast<RuleField>(f)) = row.Text(1 + f);
  }
  novel.title = row.Text(9);
  novel.output_file = row.Text(10);
  novel.output_format = row.Text(11);
  novel.base_size = static_cast<std::uint64_t>(row.Int(12));
  novel.added_at = row.Int(13);
  novel.updated_at = row.Int(14);
  novel.delay_ms = static_cast<int>(row.Int(15));
  novel.parallel = static_cast<int>(row.Int(16));
  novel.retries = static_cast<int>(row.Int(17));
  novel.chapters = static_cast<int>(row.Int(18));
  novel.failed = static_cast<int>(row.Int(19));
  // Rows written before migration 1 -> 2 hold 0 and 0 here, meaning the identity is not known yet.
  novel.identity = {static_cast<std::uint64_t>(row.Int(20)),
                    static_cast<std::uint64_t>(row.Int(21))};
  // Older rows hold the migration's default, an empty blob, so they parse to no settings.
  novel.rule.settings = ParseSettingLines(row.Text(22));
  return novel;
}

// Positions match ReadChapter's indexes 0 to 8.
constexpr const char* kChapterColumns =
    "id, number, address, state, reason, entry_offset, entry_length, checksum, fetched_at";

ShelfChapter ReadChapter(const Statement& row) {
  ShelfChapter chapter;
  chapter.id = row.Int(0);
  chapter.number = static_cast<int>(row.Int(1));
  chapter.address = row.Text(2);
  // The CHECK constraint allows only 'fetched' and 'failed', so anything other than 'fetched' is a
  // failure.
  chapter.fetched = row.Text(3) == "fetched";
  chapter.reason = row.Text(4);
  chapter.offset = static_cast<std::uint64_t>(row.Int(5));
  chapter.length = static_cast<std::uint64_t>(row.Int(6));
  chapter.checksum = static_cast<std::uint64_t>(row.Int(7));
  chapter.fetched_at = row.Int(8);
  return chapter;
}

// A pause as the fetcher will honour it: never more is remembered.
int StoredDelay(int delay_ms) {
  // Out-of-range pauses are pulled to the ends: -5 becomes 0, and anything above
  // PoliteFetcher::kMaxDelay becomes kMaxDelay. Used by both AddOrRefreshNovel and SetDelay.
  return std::clamp(delay_ms, 0, static_cast<int>(PoliteFetcher::kMaxDelay.count()));
}

// Counts a novel's (?1) failed chapters again, through their own index.
constexpr const char* kRecountFailed =
    "failed_count = (SELECT count(*) FROM chapters WHERE novel_id = ?1 AND state = 'failed')";

// Always returns false, so callers can write `return Fail(...)`. In AddOrRefreshNovel, which
// returns an id, that false converts to 0, the same value it returns for a closed shelf.
bool Fail(std::string* error, const std::string& what, const SqliteError& why) {
  if (error) *error = what + "（SQLite：" + why.message + "）";
  return false;
}

}  // namespace

// Whole seconds from std::time. Every added_at, updated_at and fetched_at on the shelf is in this
// unit.
std::int64_t ShelfNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::filesystem::path Bookshelf::DefaultPath() {
  return ProgramDataFolder() / "bookshelf.sqlite3";
}

Bookshelf::~Bookshelf() { Close(); }

// The path of the shelf with ".check" appended. While that file exists, the next open runs a full
// quick_check instead of the light read.
std::filesystem::path Bookshelf::CheckMark() const {
  std::filesystem::path mark = path_;
  mark += ".check";
  return mark;
}

// The cached statements belong to this connection, so they are dropped before it closes.
void Bookshelf::Close() {
  insert_chapter_.reset();
  insert_chapters_.reset();
  add_counts_.reset();
  // The mark is just an empty file. ScopedFd closes it again at once.
  if (db_.is_open() && db_.corruption_seen()) {
    // Whatever met the damage failed already; the next open reads it all.
    ScopedFd mark(::open(CheckMark().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  db_.Close();
}

bool Bookshelf::Open(const std::filesystem::path& file, std::string* notice) {
  // Reopening first drops the previous connection and its cached statements.
  Close();
  moved_aside_.clear();
  path_ = std::filesystem::absolute(file);
  std::error_code ec;
  // A failure here is ignored; an unusable folder shows up as the open error below.
  std::filesystem::create_directories(path_.parent_path(), ec);
  bool broken = false;
  // `broken` is set only for damage or a foreign file. Only that case moves the file aside.
  if (OpenExisting(notice, &broken)) return true;
  // Any other failure leaves the file untouched, and `notice` already says why.
  if (!broken) return false;
  db_.Close();
  // The aside name appends ".broken-" and the local time formatted as %Y%m%d-%H%M%S.
  std::string aside = path_.string() + ".broken-" + FormatTime(ShelfNow(), "%Y%m%d-%H%M%S");
  if (::rename(path_.c_str(), aside.c_str()) != 0) {
    if (notice) {
      *notice = SystemError("书架已损坏，且无法移到一旁：", path_, errno);
    }
    return false;
  }
  // The WAL and shared-memory files go with it, so the new file does not replay the old journal.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string side = path_.string() + suffix;
    if (::access(side.c_str(), F_OK) == 0) ::rename(side.c_str(), (aside + suffix).c_str());
  }
  ::unlink(CheckMark().c_str());
  moved_aside_ = aside;
  std::string reopen_notice;
  bool again = false;
  // This open finds no file, so it builds a new shelf from migration 0. If that fails too, its own
  // notice is passed on.
  if (!OpenExisting(&reopen_notice, &again)) {
    if (notice) *notice = reopen_notice;
    return false;
  }
  if (notice) {
    *notice = "书架 " + path_.string() + " 已损坏或不是本程序的；已移到 " + aside +
              "，并新建了一个书架";
  }
  return true;
}

// Corruption sets *broken without a notice, because Open then replaces the file. Any other error
// is reported in `notice`. Both paths close the connection.
bool Bookshelf::OpenExisting(std::string* notice, bool* broken) {
  SqliteError error;
  auto unavailable = [&](const std::string& what, const SqliteError& why) {
    if (why.Corrupt()) {
      *broken = true;
    } else if (notice) {
      *notice = "书架 " + path_.string() + " 无法使用（" + what + "：" + why.message + "）";
    }
    db_.Close();
    return false;
  };
  if (!db_.Open(path_, &error)) return unavailable("打开", error);
  db_.SetBusyTimeout(kBusyTimeoutMs);
  return Migrate(notice, broken);
}

bool Bookshelf::Migrate(std::string* notice, bool* broken) {
  auto fail = [&](const std::string& what, const SqliteError& why) {
    if (why.Corrupt()) {
      *broken = true;
    } else if (notice) {
      *notice = "书架 " + path_.string() + " 无法使用（" + what + "：" + why.message + "）";
    }
    db_.Close();
    return false;
  };
  // False when the statement yields no row, including when it fails.
  auto read_int = [&](std::string_view sql, std::int64_t* value) {
    Statement query(db_, sql);
    if (!query.Step()) return false;
    *value = query.Int(0);
    return true;
  };
  std::int64_t application = 0, version = 0, tables = 0;
  if (!read_int("PRAGMA application_id", &application) ||
      !read_int("PRAGMA user_version", &version) ||
      !read_int("SELECT count(*) FROM sqlite_master", &tables)) {
    return fail("读取", db_.LastError());
  }
  // Only a wholly blank file (id 0, version 0, no tables) counts as new. Id 0 with three tables,
  // or another nonzero id, is treated as another program's file and moved aside.
  if (application != kApplicationId && (application != 0 || version != 0 || tables != 0)) {
    *broken = true;  // another program's database
    db_.Close();
    return false;
  }
  // A shelf from a newer schema is refused and left as it is, not moved aside.
  if (version > kSchemaVersion) {
    if (notice) {
      *notice = "书架 " + path_.string() + " 由更新版本的 Marrowleaf 写入（版本 " +
                std::to_string(version) + "），未作改动";
    }
    db_.Close();
    return false;
  }
  // Only a file known to be ours (or empty) is switched to WAL. A new, empty
  // file holds nothing to lose: it is set up without waiting for the disk (a
  // power cut meanwhile can at worst damage an empty shelf, which an open
  // moves aside); every write after that is synced as usual.
  const bool new_file = version == 0 && tables == 0;
  SqliteError error;
  db_.Exec(new_file ? "PRAGMA synchronous=OFF; PRAGMA foreign_keys=ON"
                    : "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
  // Runs before any migration, so the new schema is written under WAL.
  if (!db_.Exec("PRAGMA journal_mode=WAL", &error)) return fail("WAL 模式", error);
  // Version 0 has no tables to check yet.
  if (version > 0) {
    const bool whole = ::access(CheckMark().c_str(), F_OK) == 0;
    if (!Sound(whole, &error)) {
      // A nonzero code means the read failed for a reason other than damage, so the file is
      // reported, not moved aside.
      if (error.code != 0) return fail("检查", error);
      *broken = true;
      db_.Close();
      return false;
    }
    // The mark is removed only after a full check has passed.
    if (whole) ::unlink(CheckMark().c_str());
  }
  // Each step commits together with its new user_version. A crash between steps leaves the last
  // committed version, and the next open resumes there: version 2 runs kMigrations[2] and
  // kMigrations[3] and ends at 4.
  for (std::int64_t v = version; v < kSchemaVersion; ++v) {
    Transaction step(db_);
    if (!step.ok()) return fail("升级", db_.LastError());
    if (!db_.Exec(kMigrations[v], &error)) return fail("升级", error);
    std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                          "; PRAGMA user_version=" + std::to_string(v + 1);
    if (!db_.Exec(pragmas, &error) || !step.Commit(&error)) return fail("升级", error);
  }
  // Once the new file is set up, later writes are synced as usual.
  if (new_file) db_.Exec("PRAGMA synchronous=NORMAL");
  return true;
}

// Whether the shelf reads as sound: every page when `whole`, otherwise the
// top of each table (what every use reads first). A read that fails for
// another reason than damage sets *error.
bool Bookshelf::Sound(bool whole, SqliteError* error) {
  // The light check reads the highest id of each table. The whole check asks SQLite's quick_check,
  // which reports a single "ok" row when it finds nothing.
  Statement check(db_, whole ? "PRAGMA quick_check"
                             : "SELECT (SELECT max(id) FROM novels), (SELECT max(id) FROM chapters)");
  bool read = check.Step();
  if (!read || (whole && check.Text(0) != "ok")) {
    SqliteError why = check.Error();
    // A failure caused by damage, or a quick_check that is not "ok", leaves *error untouched.
    // Migrate then sees code 0 and treats the file as broken.
    if (!read && !why.Corrupt()) *error = why;
    return false;
  }
  return true;
}

// integrity_check(20) returns at most 20 problem rows, or one "ok" row. A failure of the check
// itself counts as a problem.
Bookshelf::Health Bookshelf::Check(std::vector<std::string>* problems) {
  problems->clear();
  Statement check(db_, "PRAGMA integrity_check(20)");
  while (check.Step()) {
    if (check.Text(0) != "ok") problems->push_back(check.Text(0));
  }
  if (check.failed()) problems->push_back(check.Error().message);
  if (problems->empty()) return Health::kSound;
  // A check that could not run for a reason other than damage says nothing about the data, so no
  // mark is written.
  if (check.failed() && !check.Error().Corrupt()) return Health::kUnreadable;
  // Damage writes the check mark, so the next Open runs quick_check and moves the file aside if it
  // fails.
  ScopedFd mark(::open(CheckMark().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return Health::kDamaged;
}

// `where` is appended as it stands. ?1 is bound only if it appears: to `id` when that is nonzero,
// else to `key` as a blob. Returns nothing when the shelf is closed.
std::vector<ShelfNovel> Bookshelf::QueryNovels(std::string_view where, std::string_view key,
                                               std::int64_t id) {
  std::vector<ShelfNovel> novels;
  if (!is_open()) return novels;
  std::string sql = std::string("SELECT ") + kNovelColumns + " FROM novels n " +
                    std::string(where) + " ORDER BY n.id";
  Statement query(db_, sql);
  if (where.find("?1") != std::string_view::npos) {
    if (id != 0) query.Bind(1, id);
    else query.BindBlob(1, key);
  }
  while (query.Step()) novels.push_back(ReadNovel(query));
  return novels;
}

std::vector<ShelfNovel> Bookshelf::Novels() { return QueryNovels("", "", 0); }

std::optional<ShelfNovel> Bookshelf::NovelById(std::int64_t id) {
  std::vector<ShelfNovel> found = QueryNovels("WHERE n.id = ?1", "", id);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// The path is normalized the same way AddOrRefreshNovel stores it, so "dir/../b.txt" and "b.txt"
// find the same row. In SQLite a BLOB never equals a TEXT value, hence the cast.
std::optional<ShelfNovel> Bookshelf::NovelByFile(const std::filesystem::path& output_file) {
  std::string file = std::filesystem::absolute(output_file).lexically_normal().string();
  // The column is TEXT; compare as text.
  std::vector<ShelfNovel> found =
      QueryNovels("WHERE n.output_file = CAST(?1 AS TEXT)", file, 0);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// The address is compared byte for byte as a blob. The index on it is not unique, so several
// novels can come back.
std::vector<ShelfNovel> Bookshelf::NovelsByAddress(std::string_view catalog_address) {
  return QueryNovels("WHERE n.catalog_address = ?1", catalog_address, 0);
}

// Keyed by the normalized output file, which is UNIQUE. A new file inserts a row; a known one
// updates it in place and keeps its id, added_at, base_size, counts and identity. Returns 0 on any
// failure.
std::int64_t Bookshelf::AddOrRefreshNovel(const ShelfNovel& novel, std::string* error) {
  if (!is_open()) {
    if (error) *error = "书架没有打开";
    return 0;
  }
  std::string file = std::filesystem::absolute(novel.output_file).lexically_normal().string();
  Transaction transaction(db_);
  if (!transaction.ok()) return Fail(error, "无法写入书架", db_.LastError());
  std::int64_t id = 0;
  {
    Statement find(db_, "SELECT id FROM novels WHERE output_file = ?1");
    find.BindText(1, file);
    // No row and no failure means the file is new, and id stays 0.
    if (find.Step()) id = find.Int(0);
    else if (find.failed()) return Fail(error, "无法读取书架", find.Error());
  }
  const std::int64_t now = ShelfNow();
  // On insert, ?13 fills both added_at and updated_at. The UPDATE never uses ?12, so base_size is
  // set only when the row is created.
  Statement write(db_, id == 0
      ? "INSERT INTO novels (catalog_address, catalog_head, catalog_tail, link_pattern,"
        " title_head, title_tail, content_head, content_tail, title, output_file,"
        " output_format, base_size, added_at, updated_at, delay_ms, parallel, retries,"
        " rule_settings)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15, ?16, ?17)"
      : "UPDATE novels SET catalog_address = ?1, catalog_head = ?2, catalog_tail = ?3,"
        " link_pattern = ?4, title_head = ?5, title_tail = ?6, content_head = ?7,"
        " content_tail = ?8, title = ?9, output_format = ?11, updated_at = ?13,"
        " delay_ms = ?14, parallel = ?15, retries = ?16, rule_settings = ?17"
        " WHERE output_file = ?10");
  for (int f = 0; f < kRuleFieldCount; ++f) {
    write.BindBlob(1 + f, novel.rule.Field(static_cast<RuleField>(f)));
  }
  write.BindBlob(9, novel.title)
      .BindText(10, file)
      .BindText(11, novel.output_format)
      .Bind(12, static_cast<std::int64_t>(novel.base_size))
      .Bind(13, now)
      .Bind(14, StoredDelay(novel.delay_ms))
      .Bind(15, novel.parallel)
      .Bind(16, novel.retries)
      .BindBlob(17, FormatSettingLines(novel.rule.settings));
  if (!write.Run()) return Fail(error, "无法写入书架", write.Error());
  // Read before the commit, while it still refers to this insert.
  if (id == 0) id = db_.LastInsertId();
  SqliteError why;
  if (!transaction.Commit(&why)) return Fail(error, "无法写入书架", why);
  return id;
}

// Chapter rows go through ON DELETE CASCADE, which works because Migrate turns on foreign_keys. An
// unknown id deletes nothing and still succeeds.
bool Bookshelf::RemoveNovel(std::int64_t id, std::string* error) {
  Statement remove(db_, "DELETE FROM novels WHERE id = ?1");
  remove.Bind(1, id);
  if (!remove.Run()) return Fail(error, "无法写入书架", remove.Error());
  return true;
}

// Values are stored as signed 64-bit. ReadNovel casts them back to unsigned, so values above
// INT64_MAX still round-trip.
bool Bookshelf::SetFileIdentity(std::int64_t id, FileIdentity identity, std::string* error) {
  Statement set(db_, "UPDATE novels SET file_device = ?2, file_inode = ?3 WHERE id = ?1");
  set.Bind(1, id)
      .Bind(2, static_cast<std::int64_t>(identity.device))
      .Bind(3, static_cast<std::int64_t>(identity.inode));
  if (!set.Run()) return Fail(error, "无法写入书架", set.Error());
  return true;
}

bool Bookshelf::SetDelay(std::int64_t id, int delay_ms, std::string* error) {
  Statement set(db_, "UPDATE novels SET delay_ms = ?2 WHERE id = ?1");
  set.Bind(1, id).Bind(2, StoredDelay(delay_ms));
  if (!set.Run()) return Fail(error, "无法写入书架", set.Error());
  return true;
}

// Stored as given, unlike the delay, which is clamped.
bool Bookshelf::SetParallel(std::int64_t id, int parallel, std::string* error) {
  Statement set(db_, "UPDATE novels SET parallel = ?2 WHERE id = ?1");
  set.Bind(1, id).Bind(2, parallel);
  if (!set.Run()) return Fail(error, "无法写入书架", set.Error());
  return true;
}

bool Bookshelf::SetRetries(std::int64_t id, int retries, std::string* error) {
  Statement set(db_, "UPDATE novels SET retries = ?2 WHERE id = ?1");
  set.Bind(1, id).Bind(2, retries);
  if (!set.Run()) return Fail(error, "无法写入书架", set.Error());
  return true;
}

// Empties the chapter list, zeroes both counts and drops any pending rewrite in one transaction.
// updated_at is left alone.
bool Bookshelf::ResetNovel(std::int64_t id, std::uint64_t base_size, std::string* error) {
  Transaction transaction(db_);
  Statement clear(db_, "DELETE FROM chapters WHERE novel_id = ?1");
  clear.Bind(1, id);
  Statement base(db_,
                 "UPDATE novels SET base_size = ?2, pending_temp = NULL, chapter_count = 0,"
                 " failed_count = 0 WHERE id = ?1");
  base.Bind(1, id).Bind(2, static_cast<std::int64_t>(base_size));
  SqliteError why;
  if (!transaction.ok() || !clear.Run() || !base.Run() || !transaction.Commit(&why)) {
    // A failed commit fills `why`. Otherwise the last connection error describes the failed step.
    return Fail(error, "无法写入书架", why.code ? why : db_.LastError());
  }
  return true;
}

// `where` follows the novel_id clause, so it must begin with AND. Rows come back in file order: by
// offset, then by id.
std::vector<ShelfChapter> Bookshelf::QueryChapters(std::string_view where,
                                                   std::int64_t novel_id) {
  std::vector<ShelfChapter> chapters;
  if (!is_open()) return chapters;
  std::string sql = std::string("SELECT ") + kChapterColumns +
                    " FROM chapters WHERE novel_id = ?1 " + std::string(where) +
                    " ORDER BY entry_offset, id";
  Statement query(db_, sql);
  query.Bind(1, novel_id);
  while (query.Step()) chapters.push_back(ReadChapter(query));
  return chapters;
}

std::vector<ShelfChapter> Bookshelf::Chapters(std::int64_t novel_id) {
  return QueryChapters("", novel_id);
}

// This filter matches the partial index chapters_failed.
std::vector<ShelfChapter> Bookshelf::FailedChapters(std::int64_t novel_id) {
  return QueryChapters("AND state = 'failed'", novel_id);
}

// end is the larger of base_size and the furthest entry end. With base 1000 and entries at
// 1000+500 and 1500+200, end is 1700. last_number is the highest number, not the number of the
// last entry.
ShelfExtent Bookshelf::Extent(std::int64_t novel_id) {
  ShelfExtent extent;
  std::optional<ShelfNovel> novel = NovelById(novel_id);
  if (!novel) return extent;
  extent.end = novel->base_size;
  Statement summary(db_,
                    "SELECT count(*), coalesce(max(number), 0),"
                    " coalesce(max(entry_offset + entry_length), 0)"
                    " FROM chapters WHERE novel_id = ?1");
  summary.Bind(1, novel_id);
  if (summary.Step()) {
    extent.entries = static_cast<int>(summary.Int(0));
    extent.last_number = static_cast<int>(summary.Int(1));
    extent.end = std::max<std::uint64_t>(extent.end, static_cast<std::uint64_t>(summary.Int(2)));
  }
  // The first and last entries by offset, using the same id tie-break as QueryChapters. They stay
  // empty when there are no chapters, or when the novel does not exist.
  for (const char* order : {"ASC", "DESC"}) {
    Statement edge(db_, std::string("SELECT ") + kChapterColumns +
                            " FROM chapters WHERE novel_id = ?1 ORDER BY entry_offset " +
                            order + ", id " + order + " LIMIT 1");
    edge.Bind(1, novel_id);
    if (edge.Step()) {
      (std::string_view(order) == "ASC" ? extent.first : extent.last) = ReadChapter(edge);
    }
  }
  return extent;
}

bool Bookshelf::RecordChapter(std::int64_t novel_id, const ShelfChapter& chapter,
                              std::string* error) {
  return RecordChapters(novel_id, {chapter}, error);
}

namespace {

// One parameter for each column in the insert below.
constexpr int kChapterParams = 9;

// An insert of `rows` chapter rows in one statement: a batch of entries
// costs one statement run per kInsertRows rows, not one per row.
std::string InsertChaptersSql(int rows) {
  std::string sql =
      "INSERT INTO chapters (novel_id, number, address, state, reason,"
      " entry_offset, entry_length, checksum, fetched_at) VALUES ";
  for (int row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ",(";
    for (int k = 1; k <= kChapterParams; ++k) {
      // Parameters are numbered across rows: with two rows, "(?1,…,?9),(?10,…,?18)".
      sql += "?" + std::to_string(row * kChapterParams + k) + (k < kChapterParams ? "," : ")");
    }
  }
  return sql;
}

// Row `row` fills parameters row*9+1 to row*9+9, so row 1 uses 10 to 18.
void BindChapter(Statement& insert, int row, std::int64_t novel_id, const ShelfChapter& chapter) {
  const int at = row * kChapterParams;
  insert.Bind(at + 1, novel_id)
      .Bind(at + 2, chapter.number)
      .BindBlob(at + 3, chapter.address)
      .BindText(at + 4, chapter.fetched ? "fetched" : "failed");
  // Fetched chapters keep no reason.
  if (chapter.fetched) insert.BindNull(at + 5);
  else insert.BindText(at + 5, chapter.reason);
  insert.Bind(at + 6, static_cast<std::int64_t>(chapter.offset))
      .Bind(at + 7, static_cast<std::int64_t>(chapter.length))
      .Bind(at + 8, static_cast<std::int64_t>(chapter.checksum))
      .Bind(at + 9, chapter.fetched_at);
}

}  // namespace

// Both statements are prepared once and kept until Close. If kInsertRows were 50, 120 chapters
// would run the batch statement twice and then the single-row statement 20 times.
bool Bookshelf::InsertChapters(std::int64_t novel_id, const std::vector<ShelfChapter>& chapters) {
  if (!insert_chapter_) {
    insert_chapter_ = std::make_unique<Statement>(db_, InsertChaptersSql(1));
    insert_chapters_ = std::make_unique<Statement>(db_, InsertChaptersSql(kInsertRows));
  }
  for (size_t next = 0; next < chapters.size();) {
    // Whole statements of kInsertRows rows while there are enough, one row
    // at a time for the rest.
    const bool whole = chapters.size() - next >= static_cast<size_t>(kInsertRows);
    Statement& insert = whole ? *insert_chapters_ : *insert_chapter_;
    const int rows = whole ? kInsertRows : 1;
    // Reset before binding; the reset after the run leaves the cached statement idle between
    // calls.
    insert.Reset();
    for (int row = 0; row < rows; ++row) {
      BindChapter(insert, row, novel_id, chapters[next + static_cast<size_t>(row)]);
    }
    bool done = insert.Run();
    insert.Reset();
    // No transaction of its own. The caller's transaction covers any rows already inserted.
    if (!done) return false;
    next += static_cast<size_t>(rows);
  }
  return true;
}

// Inserts the rows and adds to the novel's counts in one transaction, so the counts match the
// rows. An empty list inserts nothing and adds 0.
bool Bookshelf::RecordChapters(std::int64_t novel_id, const std::vector<ShelfChapter>& chapters,
                               std::string* error) {
  if (!is_open()) {
    if (error) *error = "书架没有打开";
    return false;
  }
  if (!add_counts_) {
    add_counts_ = std::make_unique<Statement>(
        db_,
        "UPDATE novels SET chapter_count = chapter_count + ?2,"
        " failed_count = failed_count + ?3, updated_at = max(updated_at, ?4) WHERE id = ?1");
  }
  Transaction transaction(db_);
  if (!transaction.ok()) return Fail(error, "无法写入书架", db_.LastError());
  // latest stays 0 for an empty list, and max(updated_at, 0) then keeps the stored time.
  std::int64_t failed = 0, latest = 0;
  for (const ShelfChapter& chapter : chapters) {
    failed += chapter.fetched ? 0 : 1;
    latest = std::max(latest, chapter.fetched_at);
  }
  if (!InsertChapters(novel_id, chapters)) return Fail(error, "无法写入书架", db_.LastError());
  Statement& counts = *add_counts_;
  counts.Reset();
  counts.Bind(1, novel_id)
      .Bind(2, static_cast<std::int64_t>(chapters.size()))
      .Bind(3, failed)
      .Bind(4, latest);
  bool counted = counts.Run();
  counts.Reset();
  if (!counted) return Fail(error, "无法写入书架", db_.LastError());
  SqliteError why;
  if (!transaction.Commit(&why)) return Fail(error, "无法写入书架", why);
  return true;
}

// Nothing when no rewrite is pending, or when the read fails.
std::optional<Bookshelf::PendingRewrite> Bookshelf::Pending(std::int64_t novel_id) {
  Statement query(db_,
                  "SELECT pending_temp, pending_old_size FROM novels"
                  " WHERE id = ?1 AND pending_temp IS NOT NULL");
  query.Bind(1, novel_id);
  if (!query.Step()) return std::nullopt;
  return PendingRewrite{query.Text(0), static_cast<std::uint64_t>(query.Int(1))};
}

// pending_old_size is left in place. Pending ignores it once pending_temp is NULL.
bool Bookshelf::ClearPending(std::int64_t novel_id, std::string* error) {
  Statement clear(db_, "UPDATE novels SET pending_temp = NULL WHERE id = ?1");
  clear.Bind(1, novel_id);
  if (!clear.Run()) return Fail(error, "无法写入书架", clear.Error());
  return true;
}

// Rewrites state, reason, length, checksum and time by chapter id, but never the offset. It opens
// no transaction; both callers wrap it in theirs and recount failed_count afterwards.
// chapter_count does not change, because no rows are added or removed.
bool Bookshelf::SetEntryStates(const std::vector<ShelfChapter>& replaced, std::string* error) {
  Statement entry(db_,
                  "UPDATE chapters SET state = ?2, reason = ?3, entry_length = ?4,"
                  " checksum = ?5, fetched_at = ?6 WHERE id = ?1");
  for (const ShelfChapter& chapter : replaced) {
    entry.Reset();
    entry.Bind(1, chapter.id).BindText(2, chapter.fetched ? "fetched" : "failed");
    if (chapter.fetched) entry.BindNull(3);
    else entry.BindText(3, chapter.reason);
    entry.Bind(4, static_cast<std::int64_t>(chapter.length))
        .Bind(5, static_cast<std::int64_t>(chapter.checksum))
        .Bind(6, chapter.fetched_at);
    if (!entry.Run()) return Fail(error, "无法写入书架", entry.Error());
  }
  return true;
}

// New states, moved offsets, the pending rewrite and the recount all commit together, so the rows
// and the pending marker are never seen apart.
bool Bookshelf::ReplaceEntries(
    std::int64_t novel_id, const std::vector<ShelfChapter>& replaced,
    const std::vector<std::pair<std::int64_t, std::uint64_t>>& new_offsets,
    const PendingRewrite& pending, std::string* error) {
  Transaction transaction(db_);
  if (!transaction.ok()) return Fail(error, "无法写入书架", db_.LastError());
  if (!SetEntryStates(replaced, error)) return false;
  Statement move(db_, "UPDATE chapters SET entry_offset = ?2 WHERE id = ?1");
  for (const auto& [id, offset] : new_offsets) {
    move.Reset();
    move.Bind(1, id).Bind(2, static_cast<std::int64_t>(offset));
    if (!move.Run()) return Fail(error, "无法写入书架", move.Error());
  }
  Statement mark(db_, std::string("UPDATE novels SET pending_temp = ?2, pending_old_size = ?3,"
                                   " updated_at = max(updated_at, ?4), ") +
                           kRecountFailed + " WHERE id = ?1");
  mark.Bind(1, novel_id)
      .BindText(2, pending.temp.string())
      .Bind(3, static_cast<std::int64_t>(pending.old_size))
      .Bind(4, ShelfNow());
  if (!mark.Run()) return Fail(error, "无法写入书架", mark.Error());
  SqliteError why;
  if (!transaction.Commit(&why)) return Fail(error, "无法写入书架", why);
  return true;
}

// Like ReplaceEntries, but offsets stay put and no rewrite is marked pending.
bool Bookshelf::ReplaceEntryStates(std::int64_t novel_id,
                                   const std::vector<ShelfChapter>& replaced,
                                   std::string* error) {
  Transaction transaction(db_);
  if (!transaction.ok()) return Fail(error, "无法写入书架", db_.LastError());
  if (!SetEntryStates(replaced, error)) return false;
  Statement touch(db_, std::string("UPDATE novels SET updated_at = max(updated_at, ?2), ") +
                            kRecountFailed + " WHERE id = ?1");
  touch.Bind(1, novel_id).Bind(2, ShelfNow());
  if (!touch.Run()) return Fail(error, "无法写入书架", touch.Error());
  SqliteError why;
  if (!transaction.Commit(&why)) return Fail(error, "无法写入书架", why);
  return true;
}

// Only the reason and time change, never the state, so failed_count needs no recount. An unknown
// chapter id updates nothing and still succeeds.
bool Bookshelf::UpdateFailure(std::int64_t chapter_id, const std::string& reason,
                              std::string* error) {
  Transaction transaction(db_);
  Statement set(db_, "UPDATE chapters SET reason = ?2, fetched_at = ?3 WHERE id = ?1");
  set.Bind(1, chapter_id).BindText(2, reason).Bind(3, ShelfNow());
  Statement touch(db_,
                  "UPDATE novels SET updated_at = max(updated_at, ?2)"
                  " WHERE id = (SELECT novel_id FROM chapters WHERE id = ?1)");
  touch.Bind(1, chapter_id).Bind(2, ShelfNow());
  SqliteError why;
  if (!transaction.ok() || !set.Run() || !touch.Run() || !transaction.Commit(&why)) {
    return Fail(error, "无法写入书架", why.code ? why : db_.LastError());
  }
  return true;
}

// Sets the time outright, where the other writes use max(updated_at, …) and never move it
// backwards.
bool Bookshelf::Touch(std::int64_t novel_id, std::string* error) {
  Statement set(db_, "UPDATE novels SET updated_at = ?2 WHERE id = ?1");
  set.Bind(1, novel_id).Bind(2, ShelfNow());
  if (!set.Run()) return Fail(error, "无法写入书架", set.Error());
  return true;
}

// Closing the descriptor releases its flock.
void NovelLock::Unlock() { fd_.Close(); }

// The key is the same normalized path the shelf stores, so every spelling of one file takes the
// same lock.
NovelLock::Result NovelLock::Lock(const std::filesystem::path& shelf_file,
                                  const std::filesystem::path& output_file, bool wait,
                                  std::string* error, bool shared) {
  return LockKey(shelf_file, std::filesystem::absolute(output_file).lexically_normal().string(),
                 wait, error, shared);
}

// The "catalog " prefix keeps a catalog key apart from an output-file key of the same text.
NovelLock::Result NovelLock::LockCatalog(const std::filesystem::path& shelf_file,
                                         std::string_view catalog_address, bool wait,
                                         std::string* error, bool shared) {
  return LockKey(shelf_file, "catalog " + std::string(catalog_address), wait, error, shared);
}

// Releases any lock held so far, then locks the file named after the key. Returns kBusy only when
// `wait` is false and another holder conflicts.
NovelLock::Result NovelLock::LockKey(const std::filesystem::path& shelf_file,
                                     const std::string& key, bool wait, std::string* error,
                                     bool shared) {
  Unlock();
  std::filesystem::path folder = shelf_file;
  folder += ".locks";
  std::error_code ec;
  // Errors are ignored; if the folder is missing, the open below fails and names the file.
  std::filesystem::create_directories(folder, ec);
  char name[32];
  // The name is the key's EntryChecksum as 16 hex digits plus ".lock". Keys with equal checksums
  // share one lock.
  std::snprintf(name, sizeof name, "%016llx.lock",
                static_cast<unsigned long long>(EntryChecksum(key)));
  std::filesystem::path lock_file = folder / name;
  ScopedFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (error) *error = SystemError("无法打开", lock_file, errno);
    return Result::kFailed;
  }
  // A shared lock admits other shared holders. LOCK_NB makes a held lock fail at once instead of
  // blocking. A wait cut short by a signal is retried.
  while (::flock(fd.get(), (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Result::kBusy;
    if (error) *error = SystemError("无法锁定", lock_file, errno);
    return Result::kFailed;
  }
  // The descriptor is kept open to hold the lock. Lock files are never deleted.
  fd_ = std::move(fd);
  return Result::kLocked;
}

}  // namespace marrowleaf
