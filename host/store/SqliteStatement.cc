/*
 * Binds parameters and runs a prepared statement held in the owned handle. Named binds resolve
 * through ParamIndex, and an SQLite call that does not return SQLITE_OK becomes a SqliteException.
 */
#include "host/store/SqliteStatement.h"

#include <sqlite3.h>

#include "host/store/SqliteException.h"

namespace vantu {

SqliteStatement::SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : statement_(db, statement) {}

int SqliteStatement::ParamIndex(const char* name) const {
  int index = sqlite3_bind_parameter_index(statement_.get(), name);
  // sqlite3_bind_parameter_index gives 0 for a name the statement lacks; the formatted text is
  // freed by the exception, as its last argument tells it.
  if (index == 0) {
    throw SqliteException(SqliteException::kLayerError,
                          sqlite3_mprintf("Parameter '%s' is not valid for this statement", name),
                          true);
  }
  return index;
}

void SqliteStatement::BindText(const char* name, const char* value) {
  int index = ParamIndex(name);
  // A length of -1 reads up to the terminating zero, and SQLITE_TRANSIENT makes SQLite copy the
  // bytes before returning.
  int rc = sqlite3_bind_text(statement_.get(), index, value, -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw SqliteException(rc, "Error binding string param");
}

void SqliteStatement::BindTextNoCopy(int index, const char* value, int length) {
  int rc = sqlite3_bind_text(statement_.get(), index, value, length, SQLITE_STATIC);
  if (rc != SQLITE_OK) throw SqliteException(rc, "Error binding string param");
}

void SqliteStatement::BindInt(const char* name, int value) { BindInt(ParamIndex(name), value); }

void SqliteStatement::BindInt(int index, int value) {
  int rc = sqlite3_bind_int(statement_.get(), index, value);
  if (rc != SQLITE_OK) throw SqliteException(rc, "Error binding int param");
}

int SqliteStatement::Execute() {
  // get() runs first, so a finalized statement throws its null-statement error before the
  // connection is checked.
  sqlite3_stmt* statement = statement_.get();
  sqlite3* db = statement_.db();
  if (db == nullptr) throw SqliteException(SqliteException::kLayerError, "Database not open");
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) {
    // The change count is read before the reset; the reset readies the statement for the next
    // Execute and keeps its bindings.
    int changes = sqlite3_changes(db);
    rc = sqlite3_reset(statement);
    if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db));
    return changes;
  }
  // Any other step result still resets the statement, then throws with the code the reset returns
  // and the connection's message.
  rc = sqlite3_reset(statement);
  throw SqliteException(rc, sqlite3_errmsg(db));
}

void SqliteStatement::Reset() {
  int rc = sqlite3_reset(statement_.get());
  if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(statement_.db()));
}

void SqliteStatement::Finalize() { statement_.Finalize(); }

}  // namespace vantu
