#include "host/store/SqliteTransaction.h"

#include "host/store/SqliteDb.h"
#include "host/store/SqliteException.h"

namespace vantu {

SqliteTransaction::SqliteTransaction(SqliteDb& db, Kind kind) : db_(db), open_(false) {
  db_.ExecUpdate(kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  try {
    db_.ExecUpdate("ROLLBACK");
  } catch (const SqliteException&) {
    // SQLite may have rolled back already (for example after SQLITE_FULL);
    // closing the connection ends whatever is left.
  }
}

void SqliteTransaction::Commit() {
  db_.ExecUpdate("COMMIT");
  open_ = false;
}

}  // namespace vantu
