#pragma once

#include <sqlite3.h>

#include <string>

namespace vantu {

// One prepared statement of a connection, finalized with the object. Empty
// (false) when the SQL could not be prepared; the connection's message says
// why.
class PreparedStatement {
 public:
  PreparedStatement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~PreparedStatement() { sqlite3_finalize(statement_); }
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// SQLite's message about the last failure of `db` (none at all: out of
// memory when it was opened).
inline std::string SqliteProblem(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

// "name" as an SQL identifier.
inline std::string QuotedName(const std::string& name) { return "\"" + name + "\""; }

}  // namespace vantu
