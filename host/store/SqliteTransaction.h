#pragma once

namespace vantu {

class SqliteDb;

// A transaction on one connection. A write transaction begins with
// "BEGIN IMMEDIATE", so a competing writer is waited for up front (within the
// busy timeout) rather than on the first change; a read transaction begins
// with "BEGIN" and holds one consistent view of the database from its first
// read to its end. Commit ends it with "COMMIT". Destroyed without Commit, it rolls back and
// swallows any error, so a failed operation leaves the database as it was. Both throw
// SqliteException. The connection must outlive the transaction.
class SqliteTransaction {
 public:
  enum class Kind { kWrite, kRead };

  explicit SqliteTransaction(SqliteDb& db, Kind kind = Kind::kWrite);
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  virtual ~SqliteTransaction();

  void Commit();

 private:
  SqliteDb& db_;
  bool open_;
};

}  // namespace vantu
