/*
 * Opens an offline SQLite file with settings that keep its contents from running code, checks that
 * it holds the offline schema's tables and columns, and records a path's file identity so a caller
 * can notice a replaced or changed file. The expected order is FileIdentity::Of, then
 * OpenOfflineFile, then CheckOfflineFile on the same connection. Every failure message here begins
 * with kNotOfflineDatabase.
 */
#include "runner/offline/OfflineFile.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "runner/offline/PreparedStatement.h"
#include "schema/OfflineSchema.h"

namespace vantu {

const char kNotOfflineDatabase[] = "该文件不是离线数据库：";

FileIdentity FileIdentity::Of(const std::string& path) {
  FileIdentity identity;
  struct stat info {};
  // If lstat fails the default identity is returned, with size -1 so exists() is false; lstat
  // describes a link itself, so a link is never regular.
  if (::lstat(path.c_str(), &info) != 0) return identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  // Seconds and nanoseconds combine into one count, e.g. 2 s and 5 ns give 2000000005.
  identity.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  identity.regular = S_ISREG(info.st_mode);
  return identity;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  // A difference in any of the five fields counts as another file.
  return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs &&
         regular == other.regular;
}

bool OpenOfflineFile(const std::string& path, sqlite3** db, std::string* error) {
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  // sqlite3_open_v2 usually hands back a connection even on failure, so the message is read from
  // it before it is closed.
  if (sqlite3_open_v2(path.c_str(), db, flags, nullptr) != SQLITE_OK) {
    *error = std::string(kNotOfflineDatabase) + SqliteProblem(*db);
    sqlite3_close_v2(*db);
    *db = nullptr;
    return false;
  }
  // Nothing the file holds may run code or change what a query does.
  sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // cell_size_check adds size checks of each cell as pages are read; mmap_size=0 turns off
  // memory-mapped reads.
  sqlite3_exec(*db, "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0;", nullptr, nullptr, nullptr);
  return true;
}

namespace {

bool QuickCheck(sqlite3* db, std::string* error) {
  // quick_check(1) stops at the first problem and returns the single text "ok" when it finds none.
  PreparedStatement check(db, "PRAGMA quick_check(1)");
  const bool ok = check && sqlite3_step(check.get()) == SQLITE_ROW &&
                  std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))) == "ok";
  if (!ok) *error = std::string(kNotOfflineDatabase) + "damaged (" + SqliteProblem(db) + ")";
  return ok;
}

}  // namespace

bool CheckOfflineFile(sqlite3* db, FileCheck depth, std::string* error) {
  // For kWhole the quick check runs before any table is inspected.
  if (depth == FileCheck::kWhole && !QuickCheck(db, error)) return false;
  PreparedStatement kind(db, "SELECT type, sql FROM sqlite_schema WHERE name = ?1");
  PreparedStatement columns(db, "SELECT name FROM pragma_table_info(?1)");
  if (!kind || !columns) {
    *error = std::string(kNotOfflineDatabase) + SqliteProblem(db);
    return false;
  }
  for (const TableSchema& table : OfflineSchema::Tables()) {
    // One prepared statement is reset and rebound for each table instead of prepared again.
    sqlite3_reset(kind.get());
    sqlite3_bind_text(kind.get(), 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    // A missing name gives no row; a view or index with the table's name fails because its type is
    // not "table".
    if (sqlite3_step(kind.get()) != SQLITE_ROW ||
        std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 0))) != "table") {
      *error = std::string(kNotOfflineDatabase) + "no table " + table.name;
      return false;
    }
    const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 1));
    // Only plain tables: a virtual table runs the code of its module.
    if (sql != nullptr && strncasecmp(sql, "create virtual", 14) == 0) {
      *error = std::string(kNotOfflineDatabase) + table.name + " is a virtual table";
      return false;
    }
    std::vector<std::string> present;
    sqlite3_reset(columns.get());
    sqlite3_bind_text(columns.get(), 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(columns.get()) == SQLITE_ROW) {
      present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0)));
    }
    // Extra columns in the file are allowed; only a missing schema column fails.
    for (const ColumnSchema& column : table.columns) {
      if (std::find(present.begin(), present.end(), column.name) == present.end()) {
        *error = std::string(kNotOfflineDatabase) + table.name + " has no column " + column.name;
        return false;
      }
    }
  }
  return true;
}

}  // namespace vantu
