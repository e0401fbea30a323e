/*
 * Owns one sqlite3_stmt and its connection pointer. Release hands the statement over and leaves
 * the handle empty; the moves, Finalize and FinalizeAfterFailure each go through it, so a
 * statement is finalized by one handle once.
 */
#include "host/store/SqliteStatementHandle.h"

#include <sqlite3.h>

#include <utility>

#include "host/store/SqliteException.h"

namespace vantu {

// Finalizing a null statement does nothing, so an empty or moved-from handle ends quietly.
SqliteStatementHandle::~SqliteStatementHandle() { sqlite3_finalize(statement_); }

SqliteStatementHandle::SqliteStatementHandle(SqliteStatementHandle&& other) noexcept
    : db_(other.db_), statement_(other.Release()) {}

SqliteStatementHandle& SqliteStatementHandle::operator=(SqliteStatementHandle&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);  // its failure is swallowed, as in the destructor
    db_ = other.db_;
    statement_ = other.Release();
  }
  return *this;
}

sqlite3_stmt* SqliteStatementHandle::get() const {
  if (statement_ == nullptr) throw SqliteException(SqliteException::kLayerError, "Null Virtual Machine pointer");
  return statement_;
}

void SqliteStatementHandle::Finalize() {
  if (statement_ == nullptr) return;
  // Release runs before the finalize, so even when it fails and throws the handle is empty and the
  // destructor does not finalize again.
  const int rc = sqlite3_finalize(Release());
  if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(db_));
}

void SqliteStatementHandle::FinalizeAfterFailure() {
  const int rc = sqlite3_finalize(Release());
  throw SqliteException(rc, sqlite3_errmsg(db_));
}

sqlite3_stmt* SqliteStatementHandle::Release() { return std::exchange(statement_, nullptr); }

}  // namespace vantu
