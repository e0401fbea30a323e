#pragma once

#include <cstdint>

#include "host/store/SqliteQuery.h"
#include "host/store/SqliteStatement.h"

struct sqlite3;

namespace vantu {

// One SQLite connection. Not shared between threads: each store operation
// owns one on its stack, opens it, works and closes it (so it is opened
// without a mutex of its own). Every failure throws
// SqliteException (see there for codes and messages); the destructor closes
// the connection and swallows any error.
class SqliteDb {
 public:
  static const int kDefaultBusyTimeoutMs = 60000;

  SqliteDb() = default;
  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  virtual ~SqliteDb();

  // Opens (creating when missing) the database at the UTF-8 `path` and applies
  // the busy timeout. A connection that is already open is closed first.
  // Symbolic links are never followed (SQLITE_OPEN_NOFOLLOW): a path with a
  // link in any of its levels fails with SQLITE_CANTOPEN and nothing is
  // created or written; SQLite opens the journal beside the database with
  // O_NOFOLLOW too. The database lives in folders a user may control, and
  // a link there must not make the service write to another file.
  void Open(const char* path);
  // Opens a private in-memory database kept in one growable buffer, whose
  // bytes MainImage gives without a copy. ATTACH on this connection accepts
  // URI file names and, as Open, follows no link.
  void OpenMemoryImage();
  // Closes when open; (1000, "Unable to close database") when SQLite refuses
  // (a statement of this connection is still alive).
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  // True while an explicit transaction is open: after some failures (a full
  // disk, an I/O error) SQLite has already rolled it back, and what runs next
  // would commit on its own.
  bool InTransaction() const;

  // How long a lock held by another connection is waited for.
  void SetBusyTimeout(int milliseconds);
  int BusyTimeout() const { return busyTimeoutMs_; }

  bool TableExists(const char* table);
  // Runs `sql` (one or more statements); returns the rows changed by the last.
  int ExecUpdate(const char* sql);
  // Runs `sql` and stands on its first row (or at its end).
  SqliteQuery ExecQuery(const char* sql);
  // Column 0 of the first row as an int, `nullValue` for NULL; a query
  // without rows or columns throws (1000, "Invalid scalar query").
  int ExecScalar(const char* sql, int nullValue);
  SqliteStatement Prepare(const char* sql);

  // The bytes of the database "main" of a connection opened with
  // OpenMemoryImage, without a copy: valid until the next change or Close.
  // (1000, "Database has no memory image") for any other connection.
  const unsigned char* MainImage(int64_t* size);

 private:
  void CheckOpen() const;
  void ThrowOpenError(int rc);

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
};

}  // namespace vantu
