#pragma once

#include "host/store/SqliteStatementHandle.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantu {

// One prepared statement with named parameters such as ":s_HouseNO", made by
// SqliteDb::Prepare. Parameters keep their bindings across Execute and Reset,
// so a caller re-binds only what changes. Not shared between threads. Every
// operation throws SqliteException; (1000, "Null Virtual Machine pointer")
// once finalized. The destructor finalizes and swallows any error. Must not
// outlive the connection it came from.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement);
  SqliteStatement(SqliteStatement&& other) noexcept = default;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept = default;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  virtual ~SqliteStatement() = default;  // finalizes, any error swallowed

  // Index of parameter `name` (with its colon); an unknown name throws
  // (1000, "Parameter '<name>' is not valid for this statement").
  int ParamIndex(const char* name) const;

  // Binds `value` up to its terminating zero; SQLite keeps its own copy.
  void BindText(const char* name, const char* value);
  // Binds the first `length` bytes of `value` (no zero needed) at a parameter
  // index from ParamIndex, without a copy: `value` must stay unchanged until
  // the statement has been executed and the parameter bound anew (or the
  // statement finalized). For loops that resolve names once and bind many rows.
  void BindTextNoCopy(int index, const char* value, int length);
  void BindInt(const char* name, int value);
  void BindInt(int index, int value);

  // Runs the statement to its end, resets it and returns the rows changed.
  int Execute();
  void Reset();
  // Finalizes; nothing when already done.
  void Finalize();

 private:
  SqliteStatementHandle statement_;
};

}  // namespace vantu
