// The bookshelf: one SQLite file that remembers every novel downloaded (its
// rule, output file, format and politeness settings) and every chapter entry
// stored in its file (number, address, state, where the entry lies). Update,
// resume and the failure list read it; nothing in it is needed to read a
// novel's file.
//
// A Bookshelf object is used from one thread at a time; several processes may
// use the same file at once (WAL mode, a busy time-out, one transaction per
// change).
#ifndef MARROWLEAF_SHELF_BOOKSHELF_H_
#define MARROWLEAF_SHELF_BOOKSHELF_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/novel_rule.h"
#include "shelf/sqlite_db.h"
#include "text/checksum.h"
#include "text/posix_file.h"

namespace marrowleaf {

// Which file a path led to: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known() const { return device != 0 || inode != 0; }
  bool operator==(const FileIdentity&) const = default;
};

// A novel on the shelf. Times are seconds since 1970 (UTC).
struct ShelfNovel {
  std::int64_t id = 0;
  NovelRule rule;                    // GBK fields
  std::string title;                 // GBK, the catalog page's title
  std::filesystem::path output_file;  // absolute
  std::string output_format = "txt";
  // Bytes the file held before the novel's first entry (a file that existed
  // already); never cut back.
  std::uint64_t base_size = 0;
  std::int64_t added_at = 0;
  std::int64_t updated_at = 0;
  int delay_ms = 0;   // pause between requests
  int parallel = 1;   // pages fetched at once
  int retries = 2;    // further tries of a page

  // The file as it was when its entries were recorded (both 0: not known),
  // to tell it from a link put in its place since.
  FileIdentity identity;

  // Kept with the novel as its entries are recorded.
  int chapters = 0;  // entries recorded
  int failed = 0;    // of them, failed
};

// One entry of a novel's file.
struct ShelfChapter {
  std::int64_t id = 0;
  int number = 0;
  std::string address;  // resolved address (bytes as the catalog gave them); may be empty
  bool fetched = false;  // false: the page failed and the entry is empty
  std::string reason;    // UTF-8; why it failed
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;  // EntryChecksum of the entry's bytes
  std::int64_t fetched_at = 0;
};

// What is known of a novel's recorded entries, without reading them all.
struct ShelfExtent {
  int entries = 0;
  int last_number = 0;        // highest chapter number; 0 when none
  std::uint64_t end = 0;      // where the last entry ends (base_size when none)
  std::optional<ShelfChapter> first;  // lowest offset
  std::optional<ShelfChapter> last;   // highest offset
};

// Seconds since 1970 now.
std::int64_t ShelfNow();

class Bookshelf {
 public:
  // The current schema version (PRAGMA user_version).
  static constexpr int kSchemaVersion = 4;

  Bookshelf() = default;
  ~Bookshelf();
  Bookshelf(const Bookshelf&) = delete;
  Bookshelf& operator=(const Bookshelf&) = delete;

  // $XDG_DATA_HOME/marrowleaf/bookshelf.sqlite3 ($XDG_DATA_HOME when it is an
  // absolute path, else ~/.local/share).
  static std::filesystem::path DefaultPath();

  // Opens the shelf at `file`, creating it (and its folder) when missing and
  // bringing an older schema up to date. A file that is no database, a damaged
  // one or another program's database is renamed to
  // "<file>.broken-<YYYYmmdd-HHMMSS>" and a new shelf started; *notice (may be
  // null, UTF-8) then says so. On false the shelf cannot be used (folder or
  // file not writable, disk full, a newer program's schema) and *notice says
  // why; the object stays closed.
  //
  // The open reads only the file's header, its schema and the top of each
  // table, so its time does not grow with the shelf. Every page is read
  // (PRAGMA quick_check) only when an earlier use met a damaged page: that
  // leaves a mark beside the file (CheckMark), and the open after it checks.
  bool Open(const std::filesystem::path& file, std::string* notice);
  bool is_open() const { return db_.is_open(); }
  const std::filesystem::path& path() const { return path_; }
  // Where the last Open moved a damaged shelf (empty: it did not).
  const std::filesystem::path& moved_aside() const { return moved_aside_; }
  // The mark that asks the next open for a whole check.
  std::filesystem::path CheckMark() const;

  // Reads every page of the open shelf (PRAGMA integrity_check). When it is
  // damaged, *problems (UTF-8, SQLite's words) say what is wrong and the mark
  // is set, so that the next open moves the file aside; when it cannot be
  // read at all, *problems says why.
  enum class Health { kSound, kDamaged, kUnreadable };
  Health Check(std::vector<std::string>* problems);

  // Novels. Lookups return nothing when there is no such novel or the shelf
  // cannot be read.
  std::vector<ShelfNovel> Novels();
  std::optional<ShelfNovel> NovelById(std::int64_t id);
  std::optional<ShelfNovel> NovelByFile(const std::filesystem::path& output_file);
  std::vector<ShelfNovel> NovelsByAddress(std::string_view catalog_address);

  // Adds the novel of novel.output_file, or refreshes the rule, title, format
  // and settings of the one already there (base_size and added_at stay).
  // Returns its id, or 0 with *error (UTF-8) saying why.
  std::int64_t AddOrRefreshNovel(const ShelfNovel& novel, std::string* error);
  // Forgets a novel and its chapters; its file stays.
  bool RemoveNovel(std::int64_t id, std::string* error);
  bool SetFileIdentity(std::int64_t id, FileIdentity identity, std::string* error);
  bool SetDelay(std::int64_t id, int delay_ms, std::string* error);
  bool SetParallel(std::int64_t id, int parallel, std::string* error);
  bool SetRetries(std::int64_t id, int retries, std::string* error);
  // Forgets every chapter of a novel and sets its base size (a new download
  // of a deleted file).
  bool ResetNovel(std::int64_t id, std::uint64_t base_size, std::string* error);

  // Chapters of a novel in file order (by offset).
  std::vector<ShelfChapter> Chapters(std::int64_t novel_id);
  std::vector<ShelfChapter> FailedChapters(std::int64_t novel_id);
  ShelfExtent Extent(std::int64_t novel_id);

  // Records one entry in one transaction (the novel's update time is the
  // latest of its own and its entries' times).
  bool RecordChapter(std::int64_t novel_id, const ShelfChapter& chapter, std::string* error);
  // Records several entries in one transaction: all or none.
  bool RecordChapters(std::int64_t novel_id, const std::vector<ShelfChapter>& chapters,
                      std::string* error);

  // A rewrite of a novel's file in flight: the new file lies at `temp` and
  // replaces the one of `old_size` bytes. Set in the same transaction that
  // records the new entries (see ReplaceEntries), cleared once it is in place.
  struct PendingRewrite {
    std::filesystem::path temp;
    std::uint64_t old_size = 0;
  };
  std::optional<PendingRewrite> Pending(std::int64_t novel_id);
  bool ClearPending(std::int64_t novel_id, std::string* error);

  // In one transaction: each of `replaced` (by id) takes its new state,
  // length, checksum and time, every entry's offset becomes `new_offsets`
  // (id, offset) and the rewrite is marked pending.
  bool ReplaceEntries(std::int64_t novel_id, const std::vector<ShelfChapter>& replaced,
                      const std::vector<std::pair<std::int64_t, std::uint64_t>>& new_offsets,
                      const PendingRewrite& pending, std::string* error);
  // In one transaction: each of `replaced` (by id) takes its new state,
  // length, checksum and time; offsets stay (entries that are no byte ranges
  // of one file, such as an EPUB's chapter documents).
  bool ReplaceEntryStates(std::int64_t novel_id, const std::vector<ShelfChapter>& replaced,
                          std::string* error);
  // A chapter that failed again: its new reason and time.
  bool UpdateFailure(std::int64_t chapter_id, const std::string& reason, std::string* error);
  bool Touch(std::int64_t novel_id, std::string* error);

  Database& db() { return db_; }

 private:
  bool OpenExisting(std::string* notice, bool* broken);
  bool Migrate(std::string* notice, bool* broken);
  bool Sound(bool whole, SqliteError* error);
  void Close();
  bool SetEntryStates(const std::vector<ShelfChapter>& replaced, std::string* error);
  std::vector<ShelfNovel> QueryNovels(std::string_view where, std::string_view key,
                                      std::int64_t id);
  std::vector<ShelfChapter> QueryChapters(std::string_view where, std::int64_t novel_id);

  std::filesystem::path path_;
  std::filesystem::path moved_aside_;
  // Inserts the rows of `chapters` (in the caller's transaction).
  bool InsertChapters(std::int64_t novel_id, const std::vector<ShelfChapter>& chapters);

  static constexpr int kInsertRows = 50;
  Database db_;
  std::unique_ptr<Statement> insert_chapter_;   // kept for the next entries: one row
  std::unique_ptr<Statement> insert_chapters_;  // and kInsertRows rows at once
  std::unique_ptr<Statement> add_counts_;       // and its novel's counts
};

// Keeps an update off a novel that something else works on: a lock (flock)
// on a small file in the shelf's folder named after the novel's output file.
// Plain downloads share it (they only append, and may run side by side as
// they always could); an update holds it alone. Released by the destructor,
// or by the system when the process ends.
//
// LockCatalog is the same lock for a novel's catalog address, taken before
// the catalog is fetched (the output file is known only from the catalog):
// downloads share it, an update holds it alone, so an update never starts
// beside a download that is still reading the catalog.
class NovelLock {
 public:
  NovelLock() = default;
  NovelLock(const NovelLock&) = delete;
  NovelLock& operator=(const NovelLock&) = delete;

  enum class Result { kLocked, kBusy, kFailed };
  // Takes the lock of `output_file` for the shelf at `shelf_file`, shared or
  // alone; waits for it when `wait`, otherwise says kBusy at once. On kFailed
  // *error says why.
  Result Lock(const std::filesystem::path& shelf_file,
              const std::filesystem::path& output_file, bool wait, std::string* error,
              bool shared = false);
  Result LockCatalog(const std::filesystem::path& shelf_file, std::string_view catalog_address,
                     bool wait, std::string* error, bool shared = false);
  void Unlock();
  bool locked() const { return fd_.valid(); }

 private:
  Result LockKey(const std::filesystem::path& shelf_file, const std::string& key, bool wait,
                 std::string* error, bool shared);

  ScopedFd fd_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_BOOKSHELF_H_
