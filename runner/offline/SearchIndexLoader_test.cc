/*
 * Checks that SearchIndexLoader builds an index only for a table in its list, only while the path
 * still names the file whose identity it was given, and only when it can start a thread. It also
 * checks that IfRead then hands back the same index that Wait gave. Each case builds a fresh
 * loader over the same test database.
 */
#include "runner/offline/SearchIndexLoader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ThreadStarter.h"
#include "schema/OfflineSchema.h"
#include "testing/RefusingThreadStarter.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

// The loader reads its tables of the file it was told, and leaves to its
// owner whatever it cannot read itself.
TEST(SearchIndexLoaderTest, ReadsItsTablesOfTheFileItWasToldAndNothingElse) {
  TestDatabase db;
  for (const TableSchema& table : OfflineSchema::Tables()) db.Exec(table.createSql);
  db.Exec("INSERT INTO PELMO_RentHouse (ID, i_UserID, s_HouseNO) VALUES (4, 1, 'CZ-4'), (9, 1, 'CZ-9')");
  db.Exec("INSERT INTO PELMO_SaleHouse (ID, i_UserID, s_HouseNO) VALUES (5, 1, 'CS-5')");
  const FileIdentity checked = FileIdentity::Of(db.Path());
  // A second database with the same tables has its own identity; paired with the first path, it
  // stands for a path that now names another file.
  for (const TableSchema& table : OfflineSchema::Tables()) db.Exec(table.createSql, "next.db");
  const FileIdentity other = FileIdentity::Of(db.Path("next.db"));
  // A loader whose thread cannot be started gives no index, not an error.
  RefusingThreadStarter noThreads;
  struct Case {
    const char* what;
    FileIdentity identity;
    ThreadStarter& threads;
    const char* table;
    size_t rows;  // 0: no index
  };
  const Case cases[] = {
      {"its list", checked, ThreadStarter::System(), "PELMO_RentHouse", 2},
      {"its other list", checked, ThreadStarter::System(), "PELMO_SaleHouse", 1},
      {"not its table", checked, ThreadStarter::System(), "PELMO_User", 0},
      {"the path names another file", other, ThreadStarter::System(), "PELMO_RentHouse", 0},
      {"no thread", checked, noThreads, "PELMO_RentHouse", 0},
  };
  for (const Case& c : cases) {
    SearchIndexLoader loader(db.Path(), c.identity, {"PELMO_SaleHouse", "PELMO_RentHouse"}, c.threads);
    const std::shared_ptr<const SearchIndex> index = loader.Wait(c.table);
    ASSERT_EQ(index != nullptr, c.rows != 0) << c.what;
    if (index == nullptr) continue;
    EXPECT_EQ(index->rows(), c.rows) << c.what;
    EXPECT_EQ(loader.IfRead(c.table), index) << c.what;
    std::vector<int64_t> ids;
    // Every row in these cases matches "c", so Find returns the row count while one id fewer comes
    // back: for PELMO_RentHouse, 2 and one id.
    EXPECT_EQ(index->Find({"c"}, 1, 5, &ids), static_cast<int64_t>(c.rows)) << c.what;
    EXPECT_EQ(ids.size(), c.rows - 1) << c.what;
  }
}

}  // namespace
}  // namespace vantu
