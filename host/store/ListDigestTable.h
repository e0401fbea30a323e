#pragma once

#include <string>

#include "schema/OfflineSchema.h"

namespace vantu {

class SqliteDb;

// The host's record of what each stored list was written from: per account
// and table (account 0 for the option tables, which are stored whole) the
// ListDigest of the answers, and the list's row count and first and last row
// IDs as its writer left them. It lives in the table "PELMO_ListDigest", which
// is not one of the tables terminals receive (OfflineSchema), so what they
// get is unchanged by it.
//
// A digest is trusted only while the rows still are the ones it was written
// with, as far as their count and first and last row IDs tell: a list
// rewritten, cut or added to by any other path than OfflineService::SaveRows
// with a digest (which writes the digest in the same transaction as the
// rows), a database replaced or repaired with other rows, a digest missing or
// unreadable, all make the list count as changed, so it is written as if no
// digest existed. Every writer of the store that writes a list without a
// digest drops the list's digest in its transaction. What those three facts
// cannot show is a change by another hand that keeps them all: rows updated
// in place, or a list rewritten row for row onto the very same IDs (which
// only its being the table's last rows allows); such a list stays as it is
// until its answers change.
//
// Operations run on a connection the caller opened (inside its transaction
// where it has one) and throw SqliteException.
class ListDigestTable {
 public:
  static const char kName[];

  // Creates the table when missing; one that does not have the expected
  // columns (another version's) is made anew: it holds nothing but this cache.
  static void Create(SqliteDb& db);

  // True when the digest stored for `table` and `userId` is `digest` and the
  // list's rows are still those it was written with. False when anything
  // differs or no digest is stored.
  static bool Matches(SqliteDb& db, const TableSchema& table, int userId, const std::string& digest);

  // Records `digest` for the list as it now stands (its rows as written in
  // the caller's transaction).
  static void Record(SqliteDb& db, const TableSchema& table, int userId, const std::string& digest);

  // Whether a digest is stored for the list, whatever it holds.
  static bool Holds(SqliteDb& db, const TableSchema& table, int userId);

  // Forgets the digest of the list: its rows are written another way.
  static void Drop(SqliteDb& db, const TableSchema& table, int userId);
};

}  // namespace vantu
