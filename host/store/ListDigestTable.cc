#include "host/store/ListDigestTable.h"

#include <cstring>

#include "host/store/SqlFormatBuffer.h"
#include "host/store/SqliteDb.h"

namespace vantu {

const char ListDigestTable::kName[] = "PELMO_ListDigest";

namespace {

const char kColumns[] = "i_UserID,s_TableName,s_Digest,i_RowCount,i_FirstID,i_LastID";

// SQLite keeps this text as it is given; a table made by anything else (another
// version, another tool) has another text.
const char kCreateSql[] =
    "CREATE TABLE PELMO_ListDigest (i_UserID INTEGER not null, s_TableName VARCHAR(64) not null, "
    "s_Digest VARCHAR(64) not null, i_RowCount INTEGER not null, i_FirstID INTEGER not null, "
    "i_LastID INTEGER not null, primary key (i_UserID, s_TableName))";

// The list's rows, as count, first and last row ID: of one account in a
// per-user table, the whole table otherwise. Table names are the schema's
// own constants.
void FormatRowFacts(SqlFormatBuffer* sql, const TableSchema& table, int userId) {
  if (table.perUser) {
    sql->Format("SELECT count(*) AS n, min(ID) AS first, max(ID) AS last FROM %s WHERE i_UserID=%d",
                table.name.c_str(), userId);
  } else {
    sql->Format("SELECT count(*) AS n, min(ID) AS first, max(ID) AS last FROM %s", table.name.c_str());
  }
}

// The key of a list in the digest table: option tables are nobody's.
int OwnerOf(const TableSchema& table, int userId) { return table.perUser ? userId : 0; }

}  // namespace

void ListDigestTable::Create(SqliteDb& db) {
  SqlFormatBuffer sql;
  sql.Format("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = %Q", kName);
  SqliteQuery query = db.ExecQuery(sql);
  const bool exists = !query.AtEnd();
  const bool current = exists && query.FieldText(0) != nullptr && std::strcmp(query.FieldText(0), kCreateSql) == 0;
  query.Finalize();
  if (current) return;
  if (exists) {
    sql.Format("DROP TABLE %s", kName);
    db.ExecUpdate(sql);
  }
  db.ExecUpdate(kCreateSql);
}

bool ListDigestTable::Matches(SqliteDb& db, const TableSchema& table, int userId, const std::string& digest) {
  SqlFormatBuffer facts;
  FormatRowFacts(&facts, table, userId);
  // One statement reads the digest and the rows together, so both come from
  // one state of the database. A value of the wrong type never compares equal.
  SqlFormatBuffer sql;
  sql.Format(
      "SELECT d.s_Digest = %Q AND d.i_RowCount = r.n AND d.i_FirstID = r.first AND d.i_LastID = r.last "
      "FROM %s AS d, (%s) AS r WHERE d.i_UserID = %d AND d.s_TableName = %Q",
      digest.c_str(), kName, facts.Text(), OwnerOf(table, userId), table.name.c_str());
  SqliteQuery query = db.ExecQuery(sql);
  const bool matches = !query.AtEnd() && query.FieldInt(0, 0) == 1;
  query.Finalize();
  return matches;
}

void ListDigestTable::Record(SqliteDb& db, const TableSchema& table, int userId, const std::string& digest) {
  SqlFormatBuffer facts;
  FormatRowFacts(&facts, table, userId);
  SqlFormatBuffer sql;
  sql.Format(
      "INSERT OR REPLACE INTO %s (%s) SELECT %d, %Q, %Q, r.n, r.first, r.last FROM (%s) AS r",
      kName, kColumns, OwnerOf(table, userId), table.name.c_str(), digest.c_str(), facts.Text());
  db.ExecUpdate(sql);
}

bool ListDigestTable::Holds(SqliteDb& db, const TableSchema& table, int userId) {
  SqlFormatBuffer sql;
  sql.Format("SELECT count(*) FROM %s WHERE i_UserID = %d AND s_TableName = %Q", kName, OwnerOf(table, userId),
             table.name.c_str());
  return db.ExecScalar(sql, 0) > 0;
}

void ListDigestTable::Drop(SqliteDb& db, const TableSchema& table, int userId) {
  SqlFormatBuffer sql;
  sql.Format("DELETE FROM %s WHERE i_UserID = %d AND s_TableName = %Q", kName, OwnerOf(table, userId),
             table.name.c_str());
  db.ExecUpdate(sql);
}

}  // namespace vantu
