#include "host/store/SqliteStatement.h"

#include <sqlite3.h>

#include <utility>

#include "host/store/SqliteException.h"

namespace vantu {

SqliteStatement::SqliteStatement(sqlite3* db, sqlite3_stmt* statement)
    : db_(db), statement_(statement) {}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    try {
      Finalize();
    } catch (const SqliteException&) {
    }
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  try {
    Finalize();
  } catch (const SqliteException&) {
  }
}

void SqliteStatement::CheckStatement() const {
  if (statement_ == nullptr) {
    throw SqliteException(SqliteException::kLayerError, "Null Virtual Machine pointer");
  }
}

int SqliteStatement::ParamIndex(const char* name) const {
  CheckStatement();
  int index = sqlite3_bind_parameter_index(statement_, name);
  if (index == 0) {
    throw SqliteException(SqliteException::kLayerError,
                          sqlite3_mprintf("Parameter '%s' is not valid for this statement", name),
                          true);
  }
  return index;
}

void SqliteStatement::BindText(const char* name, const char* value) {
  int index = ParamIndex(name);
  int rc = sqlite3_bind_text(statement_, index, value, -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw SqliteException(rc, "Error binding string param");
}

void SqliteStatement::BindTextNoCopy(int index, const char* value, int length) {
  CheckStatement();
  int rc = sqlite3_bind_text(statement_, index, value, length, SQLITE_STATIC);
  if (rc != SQLITE_OK) throw SqliteException(rc, "Error binding string param");
}

void SqliteStatement::BindInt(const char* name, int value) { BindInt(ParamIndex(name), value); }

void SqliteStatement::BindInt(int index, int value) {
  CheckStatement();
  int rc = sqlite3_bind_int(statement_, index, value);
  if (rc != SQLITE_OK) throw SqliteException(rc, "Error binding int param");
}

int SqliteStatement::Execute() {
  CheckStatement();
  if (db_ == nullptr) throw SqliteException(SqliteException::kLayerError, "Database not open");
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_DONE) {
    int changes = sqlite3_changes(db_);
    rc = sqlite3_reset(statement_);
    if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db_));
    return changes;
  }
  rc = sqlite3_reset(statement_);
  throw SqliteException(rc, sqlite3_errmsg(db_));
}

void SqliteStatement::Reset() {
  CheckStatement();
  int rc = sqlite3_reset(statement_);
  if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db_));
}

void SqliteStatement::Finalize() {
  if (statement_ == nullptr) return;
  int rc = sqlite3_finalize(statement_);
  statement_ = nullptr;
  if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db_));
}

}  // namespace vantu
