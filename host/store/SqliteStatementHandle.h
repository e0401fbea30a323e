#pragma once

struct sqlite3;
struct sqlite3_stmt;

namespace vantu {

// A compiled statement of one connection, owned: finalized when the owner
// ends (a failure then is swallowed: a destructor may not throw) or takes
// another, or by Finalize (a failure then throws). Moved, never copied; a
// moved-from handle holds no statement. The one owner of sqlite3_stmt for
// SqliteQuery and SqliteStatement.
//
// Not thread-safe: one owner at a time, on the connection's thread rules.
class SqliteStatementHandle {
 public:
  SqliteStatementHandle() = default;
  SqliteStatementHandle(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  ~SqliteStatementHandle();

  SqliteStatementHandle(SqliteStatementHandle&& other) noexcept;
  SqliteStatementHandle& operator=(SqliteStatementHandle&& other) noexcept;
  SqliteStatementHandle(const SqliteStatementHandle&) = delete;
  SqliteStatementHandle& operator=(const SqliteStatementHandle&) = delete;

  sqlite3* db() const { return db_; }
  // The statement; throws (1000, "Null Virtual Machine pointer") when there
  // is none (never compiled, finalized or moved away).
  sqlite3_stmt* get() const;
  bool empty() const { return statement_ == nullptr; }

  // Finalizes the statement; nothing when there is none. A failure throws
  // (the code sqlite3_finalize returns, sqlite3_errmsg).
  void Finalize();
  // After a failed step: finalizes the statement and throws (the code
  // sqlite3_finalize returns, sqlite3_errmsg) whatever it returned.
  [[noreturn]] void FinalizeAfterFailure();
  // Gives the statement up without finalizing it.
  sqlite3_stmt* Release();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace vantu
