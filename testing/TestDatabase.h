#pragma once

// Test support: a temporary folder for database files and raw SQLite access
// beside the store's own, so tests check what SQLite itself holds.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/TestFolder.h"

namespace vantu {

class TestDatabase {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  TestDatabase() : temp_("store") {}
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Folder() const { return temp_.path(); }
  std::string Path(const std::string& name = "pelmo_offline.db") const {
    return temp_.path() + "/" + name;
  }

  // Runs `sql` on its own connection to `file`; a failure fails the test.
  void Exec(const std::string& sql, const std::string& file = "pelmo_offline.db") const {
    Rows ignored;
    Run(sql, file, &ignored);
  }

  // Every row of `sql`, each column as text ("NULL" for SQL NULL).
  Rows Query(const std::string& sql, const std::string& file = "pelmo_offline.db") const {
    Rows rows;
    Run(sql, file, &rows);
    return rows;
  }

  // Column 0 of row 0 of `sql` as text; "" when there is no row.
  std::string Value(const std::string& sql, const std::string& file = "pelmo_offline.db") const {
    Rows rows = Query(sql, file);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }

 private:
  static int Collect(void* context, int count, char** values, char**) {
    auto* rows = static_cast<Rows*>(context);
    rows->emplace_back();
    for (int i = 0; i < count; ++i) rows->back().push_back(values[i] ? values[i] : "NULL");
    return 0;
  }

  void Run(const std::string& sql, const std::string& file, Rows* rows) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(Path(file).c_str(), &db));
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), &TestDatabase::Collect, rows, &error);
    EXPECT_EQ(SQLITE_OK, rc) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  TestFolder temp_;
};

}  // namespace vantu
