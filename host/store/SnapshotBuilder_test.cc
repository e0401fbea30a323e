/*
 * Tests snapshots through OfflineService. Fill gives two users four per-user lists each, fills
 * both option tables, marks a download and saves one list with a digest. Save writes the image
 * bytes to a file so TestDatabase can query it. The tests then compare the snapshot with the
 * source: which rows it holds, that its tables are declared exactly as in the source, that an
 * uncommitted write stays out, that the image moves without a copy, how odd paths are handled and
 * that a missing source is not created.
 */
#include "host/store/SnapshotBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "schema/OfflineSchema.h"
#include "host/store/OfflineService.h"
#include "host/store/RecordRows.h"
#include "host/store/SqliteDb.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

const char* const kUserTables[] = {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer",
                                   "PELMO_SaleCustomer"};
const char* const kOptionTables[] = {"PELMO_PropertyCommon", "PELMO_PropertyRegion"};

// Record i holds `member` as prefix+i and "i_Order" as the text of i, e.g. Records("s_Name", "rc",
// 2) gives rc0 and rc1.
Json::Value Records(const std::string& member, const std::string& prefix, int count) {
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < count; ++i) {
    Json::Value record(Json::objectValue);
    record[member] = prefix + std::to_string(i);
    record["i_Order"] = std::to_string(i);
    list.append(record);
  }
  return list;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { Fill(files_, store_, files_.Path()); }

  static void Fill(const TestDatabase&, OfflineService& store, const std::string& path) {
    ASSERT_TRUE(store.Init(path));
    ASSERT_TRUE(store.SaveUser("alice", "secret", 100));
    ASSERT_TRUE(store.SaveUser("bob", "other", 200));
    // User IDs 1 and 2 are the rows of alice and bob, in the order they were saved.
    for (int user = 1; user <= 2; ++user) {
      std::string tag = "u" + std::to_string(user) + "-";
      ASSERT_TRUE(store.SaveRentHouses(user, Records("s_HouseNO", tag + "rent", 3)));
      ASSERT_TRUE(store.SaveSaleHouses(user, Records("s_HouseNO", tag + "sale", 2)));
      ASSERT_TRUE(store.SaveRentCustomers(user, Records("s_Name", tag + "rc", 2)));
      ASSERT_TRUE(store.SaveSaleCustomers(user, Records("s_Name", tag + "sc", 1)));
    }
    ASSERT_TRUE(store.SavePropertyCommon(Records("s_PropertyName", "common", 4)));
    ASSERT_TRUE(store.SavePropertyRegion(Records("s_PropertyName", "region", 5)));
    ASSERT_TRUE(store.MarkDownloaded({{1, "100"}}));
    // A list written by the download, with the digest it keeps on the host.
    std::vector<RecordRows> parts;
    parts.emplace_back(OfflineSchema::Table(OfflineTable::kSaleCustomer));
    for (const Json::Value& record : Records("s_Name", "u1-downloaded", 2)) parts[0].Append(record);
    ASSERT_TRUE(store.SaveRows(1, parts, "digest"));
  }

  // Writes the image where a terminal would, so the test reads it as a file.
  void Save(const DatabaseImage& image, const std::string& name) {
    FILE* file = std::fopen(files_.Path(name).c_str(), "wb");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(image.size(), std::fwrite(image.data(), 1, image.size(), file));
    std::fclose(file);
  }

  TestDatabase files_;
  OfflineService store_;
};

TEST_F(SnapshotTest, HoldsTheUsersRowsAndBothOptionTables) {
  DatabaseImage image = store_.UserSnapshot(1);
  ASSERT_FALSE(image.empty());
  Save(image, "snap.db");

  EXPECT_EQ("ok", files_.Value("PRAGMA integrity_check", "snap.db"));
  // The seven tables exactly as the store declares them, and nothing else: the
  // store's own indexes, its record of the lists' digests and the host's
  // own table of download times stay on the host.
  std::string tables;
  // This builds "'PELMO_User', 'PELMO_RentHouse', …" for the IN list below.
  for (const TableSchema& table : OfflineSchema::Tables()) tables += (tables.empty() ? "'" : ", '") + table.name + "'";
  const TestDatabase::Rows declared =
      files_.Query("select type, name, sql from sqlite_master where type = 'table' and name in (" + tables +
                   ") order by rowid");
  EXPECT_EQ(7u, declared.size());
  // The snapshot's whole sqlite_master must equal the source's seven table rows, so no index,
  // trigger or extra table is copied.
  EXPECT_EQ(declared, files_.Query("select type, name, sql from sqlite_master order by rowid", "snap.db"));
  // These two checks show the host-only objects do exist in the source, so their absence from the
  // snapshot is meaningful.
  EXPECT_EQ("1", files_.Value("select count(*) from PELMO_ListDigest"));
  EXPECT_EQ("1", files_.Value("select count(*) from sqlite_master where name = 'HOST_AccountDownload'"));
  EXPECT_EQ((TestDatabase::Rows{{"1", "alice", "", "100"}}),
            files_.Query("select * from PELMO_User", "snap.db"));
  for (const char* table : kUserTables) {
    SCOPED_TRACE(table);
    TestDatabase::Rows expected =
        files_.Query(std::string("select * from ") + table + " where i_UserID=1 order by ID");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected,
              files_.Query(std::string("select * from ") + table + " order by ID", "snap.db"));
  }
  for (const char* table : kOptionTables) {
    SCOPED_TRACE(table);
    std::string all = std::string("select * from ") + table + " order by ID";
    EXPECT_EQ(files_.Query(all), files_.Query(all, "snap.db"));
  }
  // The source value begins with "pbkdf2" while the snapshot's is empty.
  EXPECT_EQ(0u, files_.Value("select s_PassWord from PELMO_User where ID=1").find("pbkdf2"))
      << "the source keeps its password";
}

// User 7 has no row anywhere: the per-user tables and PELMO_User are empty, yet the option tables
// are copied whole.
TEST_F(SnapshotTest, UnknownUserGetsTheOptionTablesOnly) {
  DatabaseImage image = store_.UserSnapshot(7);
  ASSERT_FALSE(image.empty());
  Save(image, "snap.db");
  EXPECT_EQ("0", files_.Value("select count(*) from PELMO_User", "snap.db"));
  for (const char* table : kUserTables) {
    EXPECT_EQ("0", files_.Value(std::string("select count(*) from ") + table, "snap.db"));
  }
  EXPECT_EQ("4", files_.Value("select count(*) from PELMO_PropertyCommon", "snap.db"));
}

TEST_F(SnapshotTest, WriteInProgressIsNotSeen) {
  SqliteDb writer;
  writer.Open(files_.Path().c_str());
  // BEGIN IMMEDIATE takes the write lock. The delete and insert stay uncommitted while the
  // snapshot reads.
  writer.ExecUpdate("BEGIN IMMEDIATE");
  writer.ExecUpdate("DELETE FROM PELMO_RentHouse WHERE i_UserID=1");
  writer.ExecUpdate("INSERT INTO PELMO_RentHouse (i_UserID, s_HouseNO) VALUES (1, 'half')");
  DatabaseImage image = store_.UserSnapshot(1);
  writer.ExecUpdate("COMMIT");
  ASSERT_FALSE(image.empty());
  Save(image, "snap.db");
  // Only the three committed rows appear, not "half".
  EXPECT_EQ((TestDatabase::Rows{{"u1-rent0"}, {"u1-rent1"}, {"u1-rent2"}}),
            files_.Query("select s_HouseNO from PELMO_RentHouse order by ID", "snap.db"));
}

TEST_F(SnapshotTest, ImageMovesWithoutCopying) {
  DatabaseImage image = store_.UserSnapshot(2);
  const uint8_t* bytes = image.data();
  size_t size = image.size();
  DatabaseImage moved(std::move(image));
  // The same data pointer shows the buffer was handed over rather than copied.
  EXPECT_EQ(bytes, moved.data());
  EXPECT_EQ(size, moved.size());
  EXPECT_TRUE(image.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
}

TEST_F(SnapshotTest, PathsWithUriCharactersAreOpenedAsFiles) {
  // '?', '#' and a %-sequence in the folder name must reach SQLite as typed. Otherwise ATTACH
  // would open another file or cut the path short.
  const std::string folder = files_.Folder() + "/a?b#c%41";
  std::filesystem::create_directory(folder);
  OfflineService store;
  Fill(files_, store, folder + "/pelmo_offline.db");
  DatabaseImage image = store.UserSnapshot(2);
  ASSERT_FALSE(image.empty());
  Save(image, "snap.db");
  EXPECT_EQ("bob", files_.Value("select s_UserName from PELMO_User", "snap.db"));
}

TEST(SnapshotBuilderTest, ReadOnlyUriEscapesReservedCharacters) {
  EXPECT_EQ("file:///d/a%3Fb%23c%25d.db?mode=ro", SnapshotBuilder::ReadOnlyUri("/d/a?b#c%d.db"));
  EXPECT_EQ("file:pelmo_offline.db?mode=ro", SnapshotBuilder::ReadOnlyUri("pelmo_offline.db"));
}

TEST(SnapshotBuilderTest, MissingSourceIsNotCreated) {
  TestDatabase files;
  OfflineService store;
  ASSERT_TRUE(store.Init(files.Path()));
  // The file is deleted after Init. The snapshot's read-only ATTACH must fail instead of creating
  // an empty database, and UserSnapshot reports that as an empty image.
  std::filesystem::remove(files.Path());
  EXPECT_TRUE(store.UserSnapshot(1).empty());
  EXPECT_FALSE(std::filesystem::exists(files.Path()));
}

}  // namespace
}  // namespace vantu
