#pragma once

#include "host/store/SqliteStatementHandle.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantu {

// The rows of one query, positioned on the current row. Made by
// SqliteDb::ExecQuery, which has already stepped to the first row.
// Not shared between threads. Every operation throws SqliteException;
// (1000, "Null Virtual Machine pointer") once the statement is finalized.
// The destructor finalizes and swallows any error. Must not outlive the
// connection it came from.
class SqliteQuery {
 public:
  SqliteQuery(sqlite3* db, sqlite3_stmt* statement, bool atEnd);
  SqliteQuery(SqliteQuery&& other) noexcept = default;
  SqliteQuery& operator=(SqliteQuery&& other) noexcept = default;
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;
  virtual ~SqliteQuery() = default;  // finalizes, any error swallowed

  bool AtEnd() const;
  // Steps to the next row or to the end. A failing step finalizes the
  // statement and throws.
  void NextRow();
  int FieldCount() const;
  // Text of column `index` of the current row; null for SQL NULL. Valid until
  // the next step. An index outside 0..count-1 throws
  // (1000, "Invalid field index requested").
  const char* FieldText(int index) const;
  // SQLite's type code (SQLITE_INTEGER ... SQLITE_NULL) of column `index`.
  int FieldType(int index) const;
  // `nullValue` when the column is NULL, else its value as an int.
  int FieldInt(int index, int nullValue) const;
  // Finalizes the statement (the query owns it); nothing when already done.
  void Finalize();

 private:
  void CheckIndex(int index) const;

  SqliteStatementHandle statement_;
  bool atEnd_;
  int columnCount_;
};

}  // namespace vantu
