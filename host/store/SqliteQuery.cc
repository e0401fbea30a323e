#include "host/store/SqliteQuery.h"

#include <sqlite3.h>

#include <utility>

#include "host/store/SqliteException.h"

namespace vantu {

SqliteQuery::SqliteQuery(sqlite3* db, sqlite3_stmt* statement, bool atEnd, bool ownsStatement)
    : db_(db),
      statement_(statement),
      atEnd_(atEnd),
      columnCount_(statement != nullptr ? sqlite3_column_count(statement) : 0),
      ownsStatement_(ownsStatement) {}

SqliteQuery::SqliteQuery(SqliteQuery&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      atEnd_(other.atEnd_),
      columnCount_(other.columnCount_),
      ownsStatement_(other.ownsStatement_) {}

SqliteQuery& SqliteQuery::operator=(SqliteQuery&& other) noexcept {
  if (this != &other) {
    try {
      Finalize();
    } catch (const SqliteException&) {
    }
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
    atEnd_ = other.atEnd_;
    columnCount_ = other.columnCount_;
    ownsStatement_ = other.ownsStatement_;
  }
  return *this;
}

SqliteQuery::~SqliteQuery() {
  try {
    Finalize();
  } catch (const SqliteException&) {
  }
}

void SqliteQuery::CheckStatement() const {
  if (statement_ == nullptr) {
    throw SqliteException(SqliteException::kLayerError, "Null Virtual Machine pointer");
  }
}

void SqliteQuery::CheckIndex(int index) const {
  CheckStatement();
  if (index < 0 || index > columnCount_ - 1) {
    throw SqliteException(SqliteException::kLayerError, "Invalid field index requested");
  }
}

bool SqliteQuery::AtEnd() const {
  CheckStatement();
  return atEnd_;
}

void SqliteQuery::NextRow() {
  CheckStatement();
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_DONE) {
    atEnd_ = true;
  } else if (rc != SQLITE_ROW) {
    rc = sqlite3_finalize(statement_);
    statement_ = nullptr;
    throw SqliteException(rc, sqlite3_errmsg(db_));
  }
}

int SqliteQuery::FieldCount() const {
  CheckStatement();
  return columnCount_;
}

const char* SqliteQuery::FieldText(int index) const {
  CheckIndex(index);
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
}

int SqliteQuery::FieldType(int index) const {
  CheckIndex(index);
  return sqlite3_column_type(statement_, index);
}

int SqliteQuery::FieldInt(int index, int nullValue) const {
  if (FieldType(index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int(statement_, index);
}

void SqliteQuery::Finalize() {
  if (statement_ != nullptr && ownsStatement_) {
    int rc = sqlite3_finalize(statement_);
    statement_ = nullptr;
    if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db_));
  }
}

}  // namespace vantu
