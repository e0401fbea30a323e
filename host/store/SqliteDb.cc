#include "host/store/SqliteDb.h"

#include <sqlite3.h>

#include <utility>

#include "host/store/SqlFormatBuffer.h"
#include "host/store/SqliteException.h"

namespace vantu {

SqliteDb::SqliteDb(SqliteDb&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), busyTimeoutMs_(other.busyTimeoutMs_) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    try {
      Close();
    } catch (const SqliteException&) {
    }
    db_ = std::exchange(other.db_, nullptr);
    busyTimeoutMs_ = other.busyTimeoutMs_;
  }
  return *this;
}

SqliteDb::~SqliteDb() {
  try {
    Close();
  } catch (const SqliteException&) {
  }
}

void SqliteDb::ThrowOpenError(int rc) {
  // The message is copied into the exception before the failed handle goes.
  SqliteException error(rc, sqlite3_errmsg(db_));
  sqlite3_close(db_);
  db_ = nullptr;
  throw error;
}

void SqliteDb::Open(const char* path) {
  Close();
  // No mutex of its own: a connection never leaves its thread, and the
  // download binds some hundred texts per row.
  int rc = sqlite3_open_v2(path, &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) ThrowOpenError(rc);
  SetBusyTimeout(busyTimeoutMs_);
}

void SqliteDb::OpenMemoryImage() {
  Close();
  // URI names let ATTACH ask for a read-only source ("file:...?mode=ro");
  // ATTACH opens its file with these flags, so it follows no link either.
  int rc = sqlite3_open_v2(":memory:", &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW |
                               SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) ThrowOpenError(rc);
  // An empty, growable buffer: SQLite's memdb then keeps the whole database
  // in one block that can be handed out as it is.
  rc = sqlite3_deserialize(db_, "main", nullptr, 0, 0,
                           SQLITE_DESERIALIZE_RESIZEABLE | SQLITE_DESERIALIZE_FREEONCLOSE);
  if (rc != SQLITE_OK) ThrowOpenError(rc);
  // memdb stops growing at 1 GiB by default; the image is bounded by the
  // database it is copied from instead.
  sqlite3_int64 limit = INT64_MAX;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);
  SetBusyTimeout(busyTimeoutMs_);
}

void SqliteDb::Close() {
  if (db_ == nullptr) return;
  if (sqlite3_close(db_) != SQLITE_OK) {
    throw SqliteException(SqliteException::kLayerError, "Unable to close database");
  }
  db_ = nullptr;
}

void SqliteDb::SetBusyTimeout(int milliseconds) {
  busyTimeoutMs_ = milliseconds;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

bool SqliteDb::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void SqliteDb::CheckOpen() const {
  if (db_ == nullptr) throw SqliteException(SqliteException::kLayerError, "Database not open");
}

bool SqliteDb::TableExists(const char* table) {
  SqlFormatBuffer sql;
  sql.Format("select count(*) from sqlite_master where type='table' and name=%Q", table);
  return ExecScalar(sql, 0) > 0;
}

int SqliteDb::ExecUpdate(const char* sql) {
  CheckOpen();
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) throw SqliteException(rc, error, true);
  return sqlite3_changes(db_);
}

SqliteQuery SqliteDb::ExecQuery(const char* sql) {
  CheckOpen();
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
  if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db_));
  rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return SqliteQuery(db_, statement, true);
  if (rc == SQLITE_ROW) return SqliteQuery(db_, statement, false);
  rc = sqlite3_finalize(statement);
  throw SqliteException(rc, sqlite3_errmsg(db_));
}

int SqliteDb::ExecScalar(const char* sql, int nullValue) {
  SqliteQuery query = ExecQuery(sql);
  if (query.AtEnd() || query.FieldCount() < 1) {
    throw SqliteException(SqliteException::kLayerError, "Invalid scalar query");
  }
  return query.FieldInt(0, nullValue);
}

SqliteStatement SqliteDb::Prepare(const char* sql) {
  CheckOpen();
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
  if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db_));
  return SqliteStatement(db_, statement);
}

const unsigned char* SqliteDb::MainImage(int64_t* size) {
  CheckOpen();
  sqlite3_int64 bytes = 0;
  unsigned char* data = sqlite3_serialize(db_, "main", &bytes, SQLITE_SERIALIZE_NOCOPY);
  if (data == nullptr) {
    throw SqliteException(SqliteException::kLayerError, "Database has no memory image");
  }
  *size = bytes;
  return data;
}

}  // namespace vantu
