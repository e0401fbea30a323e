/*
 * Builds one user's in-memory database by copying rows from the offline database, attached
 * read-only. Build creates the seven tables, attaches the source through ReadOnlyUri and copies
 * each table inside one read transaction. It then detaches the source and hands the connection to
 * DatabaseImage. The helpers format each INSERT…SELECT with SqlFormatBuffer.
 */
#include "host/store/SnapshotBuilder.h"

#include <cstdio>
#include <utility>

#include "schema/OfflineSchema.h"
#include "host/store/SqlFormatBuffer.h"
#include "host/store/SqliteDb.h"
#include "host/store/SqliteTransaction.h"

namespace vantu {

namespace {

void CopyUserRow(SqliteDb& image, int userId) {
  SqlFormatBuffer sql;
  sql.Format(
      "INSERT INTO main.PELMO_User (ID, s_UserName, s_PassWord, i_LoginID) "
      "SELECT ID, s_UserName, '', i_LoginID FROM source.PELMO_User WHERE ID=%d",
      userId);
  image.ExecUpdate(sql);
}

// Table names and column lists are the schema's own constants.
void CopyTableRows(SqliteDb& image, const TableSchema& table, int userId) {
  SqlFormatBuffer sql;
  if (table.perUser) {
    // The same column list serves both sides, so values land in matching columns and keep their
    // IDs.
    sql.Format("INSERT INTO main.%s (%s) SELECT %s FROM source.%s WHERE i_UserID=%d",
               table.name.c_str(), table.columnList.c_str(), table.columnList.c_str(),
               table.name.c_str(), userId);
  } else {
    sql.Format("INSERT INTO main.%s (%s) SELECT %s FROM source.%s", table.name.c_str(),
               table.columnList.c_str(), table.columnList.c_str(), table.name.c_str());
  }
  image.ExecUpdate(sql);
}

}  // namespace

SnapshotBuilder::SnapshotBuilder(const std::string& sourcePath, int busyTimeoutMs)
    : sourcePath_(sourcePath), busyTimeoutMs_(busyTimeoutMs) {}

std::string SnapshotBuilder::ReadOnlyUri(const std::string& path) {
  // An absolute path gets an empty authority ("file:///..."), so a path that
  // starts with "//" is not read as a host name.
  std::string uri = (!path.empty() && path[0] == '/') ? "file://" : "file:";
  for (unsigned char c : path) {
    // '%', '?' and '#' would start an escape, the query or the fragment. Control bytes are escaped
    // as well, e.g. '?' becomes "%3F".
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      uri += escaped;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?mode=ro";
}

DatabaseImage SnapshotBuilder::Build(int userId) const {
  SqliteDb image;
  image.SetBusyTimeout(busyTimeoutMs_);
  // The tables must exist before rows are copied, since each copy names main.<table>.
  image.OpenMemoryImage();
  for (const TableSchema& table : OfflineSchema::Tables()) {
    image.ExecUpdate(table.createSql.c_str());
  }
  SqlFormatBuffer attach;
  // %Q quotes the URI, so a quote in the path cannot end the literal.
  attach.Format("ATTACH DATABASE %Q AS source", ReadOnlyUri(sourcePath_).c_str());
  image.ExecUpdate(attach);
  {
    // Every SELECT runs under this one transaction and so reads the same committed state of the
    // source.
    SqliteTransaction snapshot(image, SqliteTransaction::Kind::kRead);
    for (const TableSchema& table : OfflineSchema::Tables()) {
      if (table.id == OfflineTable::kUser) {
        CopyUserRow(image, userId);
      } else {
        CopyTableRows(image, table, userId);
      }
    }
    snapshot.Commit();
  }
  // Detaching releases the source file before the connection moves into the image.
  image.ExecUpdate("DETACH DATABASE source");
  return DatabaseImage(std::move(image));
}

}  // namespace vantu
