/*
 * Thin RAII wrappers over the SQLite C API. Database owns one connection and remembers whether any
 * result reported corruption. Statement prepares, binds and steps a query, noting its failures on
 * the Database it came from. Transaction begins IMMEDIATE and rolls back in its destructor unless
 * Commit succeeded.
 */
#include "shelf/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

namespace marrowleaf {

bool SqliteError::Corrupt() const {
  // Extended result codes are enabled in Open, so the primary code is the low byte:
  // SQLITE_CORRUPT_VTAB (267) & 0xFF gives 11, SQLITE_CORRUPT.
  int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool SqliteError::Busy() const {
  int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Database::~Database() { Close(); }

// The moved-from object gives up its handle, so only one destructor closes the connection.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      corruption_seen_(std::exchange(other.corruption_seen_, false)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = std::exchange(other.db_, nullptr);
    corruption_seen_ = std::exchange(other.corruption_seen_, false);
  }
  return *this;
}

void Database::NoteResult(int result_code) {
  if (SqliteError{result_code, {}}.Corrupt()) corruption_seen_ = true;
}

bool Database::Open(const std::filesystem::path& file, SqliteError* error) {
  Close();
  corruption_seen_ = false;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    if (error) {
      // A failed open can still allocate a handle. The error is read from it when there is one,
      // and it is closed either way.
      error->code = db ? sqlite3_extended_errcode(db) : rc;
      error->message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    sqlite3_close(db);
    return false;
  }
  sqlite3_extended_result_codes(db, 1);
  db_ = db;
  return true;
}

void Database::Close() {
  if (db_ != nullptr) {
    // close_v2 defers the real close until outstanding statements are finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Database::SetBusyTimeout(int milliseconds) {
  if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

bool Database::Exec(std::string_view sql, SqliteError* error) {
  if (db_ == nullptr) {
    if (error) *error = {SQLITE_MISUSE, "数据库没有打开"};
    return false;
  }
  // Copied because sqlite3_exec needs a NUL-terminated string and a string_view may not have one.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    NoteResult(rc);
    if (error) {
      error->code = sqlite3_extended_errcode(db_);
      error->message = message ? message : sqlite3_errstr(rc);
    }
    sqlite3_free(message);
    return false;
  }
  return true;
}

std::int64_t Database::LastInsertId() const {
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

SqliteError Database::LastError() const {
  if (db_ == nullptr) return {SQLITE_MISUSE, "数据库没有打开"};
  return {sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  int rc = SQLITE_MISUSE;
  // rc stays SQLITE_MISUSE when there is no handle, so NoteResult does not count that case as
  // corruption.
  if (db.handle() == nullptr ||
      (rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                               nullptr)) != SQLITE_OK) {
    db.NoteResult(rc);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    failed_ = true;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::BindText(int index, std::string_view utf8) {
  if (stmt_) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end right after
    // binding.
    sqlite3_bind_text64(stmt_, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob, not NULL, for the empty text.
  if (stmt_) sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                 SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::Step() {
  if (stmt_ == nullptr) {
    failed_ = true;
    return false;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Only a real error marks the statement failed; SQLITE_DONE is the normal end.
  failed_ = rc != SQLITE_DONE;
  if (failed_) db_.NoteResult(rc);
  return false;
}

bool Statement::Run() {
  // Drains every row, so the result is false only when a step failed.
  while (Step()) {
  }
  return !failed_;
}

void Statement::Reset() {
  if (stmt_) sqlite3_reset(stmt_);
  // Clears a past failure, except on a statement that never prepared.
  failed_ = stmt_ == nullptr;
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  // Reads the column as raw bytes, so non-UTF-8 text survives unchanged; NULL and empty values
  // both give "".
  const void* bytes = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

SqliteError Statement::Error() const { return db_.LastError(); }

// IMMEDIATE takes the write lock at BEGIN, so a busy database fails here rather than at the first
// write.
Transaction::Transaction(Database& db) : db_(db) { begun_ = db_.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (begun_ && !done_) db_.Exec("ROLLBACK");
}

bool Transaction::Commit(SqliteError* error) {
  // A second Commit, or a Commit after a BEGIN that failed, returns the connection's last error.
  if (!begun_ || done_) {
    if (error) *error = db_.LastError();
    return false;
  }
  if (!db_.Exec("COMMIT", error)) return false;  // the destructor rolls back
  done_ = true;
  return true;
}

}  // namespace marrowleaf
