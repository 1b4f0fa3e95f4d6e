// A thin owner of a SQLite database connection and its prepared statements.
// Nothing of sqlite3.h shows here: errors come back as false plus a message
// and the library's extended result code.
//
// One Database is used from one thread at a time (the library is built
// thread-safe, but a connection's statements share its state).
#ifndef MARROWLEAF_SHELF_SQLITE_DB_H_
#define MARROWLEAF_SHELF_SQLITE_DB_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace marrowleaf {

// What went wrong, as the library tells it.
struct SqliteError {
  int code = 0;         // extended result code; 0 when nothing failed
  std::string message;  // UTF-8

  // The file is no database, or a damaged one.
  bool Corrupt() const;
  // Another connection holds the lock past the busy time-out.
  bool Busy() const;
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens `file` for reading and writing, creating it when missing (the
  // folder must exist). Closes what was open before. On false *error says why
  // and the object stays closed.
  bool Open(const std::filesystem::path& file, SqliteError* error);
  void Close();
  bool is_open() const { return db_ != nullptr; }

  // How long a statement waits for another connection's lock before it
  // fails with a busy error.
  void SetBusyTimeout(int milliseconds);

  // Runs one or more statements without results. On false *error (may be
  // null) says why.
  bool Exec(std::string_view sql, SqliteError* error = nullptr);

  std::int64_t LastInsertId() const;
  // The error of the last call that failed on this connection.
  SqliteError LastError() const;
  // Whether a call on this connection met a damaged page (or a file that is
  // no database) since it was opened.
  bool corruption_seen() const { return corruption_seen_; }
  // Notes what a call on this connection returned (statements report here).
  void NoteResult(int result_code);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool corruption_seen_ = false;
};

// A prepared statement. Parameters are numbered from 1, result columns from 0.
class Statement {
 public:
  // Prepares `sql` on `db`; ok() says whether that worked.
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }

  Statement& Bind(int index, std::int64_t value);
  Statement& BindText(int index, std::string_view utf8);
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& BindNull(int index);

  // One step: true with a row to read; false when done or failed (failed()
  // tells which).
  bool Step();
  // Steps to the end; true when no step failed.
  bool Run();
  bool failed() const { return failed_; }
  // Makes the statement ready to run again; bindings stay.
  void Reset();

  std::int64_t Int(int column) const;
  std::string Text(int column) const;  // TEXT or BLOB bytes as they are
  bool IsNull(int column) const;

  SqliteError Error() const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

// BEGIN IMMEDIATE on construction (the write lock is taken at once, waiting
// up to the busy time-out); ROLLBACK on destruction unless Commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool ok() const { return begun_; }
  bool Commit(SqliteError* error = nullptr);

 private:
  Database& db_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_SHELF_SQLITE_DB_H_
