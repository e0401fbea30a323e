/*
 * Reads the rows of an already stepped statement through the owned handle. Every accessor calls
 * get() first, so once the statement is finalized each one throws the same null-statement error.
 */
#include "host/store/SqliteQuery.h"

#include <sqlite3.h>

#include "host/store/SqliteException.h"

namespace vantu {

SqliteQuery::SqliteQuery(sqlite3* db, sqlite3_stmt* statement, bool atEnd)
    : statement_(db, statement),
      atEnd_(atEnd),
      columnCount_(statement != nullptr ? sqlite3_column_count(statement) : 0) {}

void SqliteQuery::CheckIndex(int index) const {
  statement_.get();
  // With a column count of 0 no index passes; with 3 columns only 0, 1 and 2 do.
  if (index < 0 || index > columnCount_ - 1) {
    throw SqliteException(SqliteException::kLayerError, "Invalid field index requested");
  }
}

bool SqliteQuery::AtEnd() const {
  statement_.get();
  return atEnd_;
}

void SqliteQuery::NextRow() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_DONE) {
    atEnd_ = true;
  } else if (rc != SQLITE_ROW) {
    // Any result other than a row or the end finalizes and throws from inside the handle, so
    // NextRow does not return here.
    statement_.FinalizeAfterFailure();
  }
}

int SqliteQuery::FieldCount() const {
  statement_.get();
  return columnCount_;
}

const char* SqliteQuery::FieldText(int index) const {
  CheckIndex(index);
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
}

int SqliteQuery::FieldType(int index) const {
  CheckIndex(index);
  return sqlite3_column_type(statement_.get(), index);
}

int SqliteQuery::FieldInt(int index, int nullValue) const {
  // The type check comes first because sqlite3_column_int reads NULL as 0, which could not be told
  // from a stored 0.
  if (FieldType(index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int(statement_.get(), index);
}

void SqliteQuery::Finalize() { statement_.Finalize(); }

}  // namespace vantu
