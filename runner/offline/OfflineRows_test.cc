/*
 * Exercises OfflineRows on real SQLite files that TestDatabase builds from the offline schema:
 * paging and totals, the password column kept out, term search with odd input, refused tables and
 * ranges, files of the wrong shape, a trigger in the file, and a file replaced between calls.
 * Tests that search run twice through OfflineRowsEitherWayTest, once with the system's threads and
 * once with a starter that gives none, so the background index read and the read on demand must
 * give the same pages. Each test builds its file before its first Rows call.
 */
#include "runner/offline/OfflineRows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/ThreadStarter.h"
#include "schema/OfflineSchema.h"
#include "testing/RefusingThreadStarter.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

class OfflineRowsTest : public ::testing::Test {
 protected:
  // rows_ keeps a reference to `threads`, so the starter must outlive the fixture.
  explicit OfflineRowsTest(ThreadStarter& threads = ThreadStarter::System()) : rows_(db_.Path(), threads) {}

  // The seven tables as the host creates them, with an account and rows.
  void MakeDatabase(const std::string& file = "pelmo_offline.db") {
    for (const TableSchema& table : OfflineSchema::Tables()) db_.Exec(table.createSql, file);
    // The account name goes in as raw bytes cast to TEXT rather than as a UTF-8 literal, and the
    // password as plain text, so tests can check both the conversion and that the password column
    // never reaches a page.
    db_.Exec("INSERT INTO PELMO_User (s_UserName, s_PassWord, i_LoginID) VALUES (CAST(x'C0EEC3F7' AS TEXT), 'secret', 7)", file);
    db_.Exec("INSERT INTO PELMO_PropertyCommon (s_PropertyName, s_ItemCode, i_Order, b_IsDefault) "
             "VALUES ('公开', 'AccessFlag', 1, 1)",
             file);
  }
  void AddHouse(int64_t id, const std::string& number, const std::string& address, const std::string& memo = "",
                const std::string& file = "pelmo_offline.db") {
    // Values are spliced into the SQL unescaped, so callers pass only literals without quotes;
    // d_Price is a decimal so that a test can see numbers stay numbers.
    db_.Exec("INSERT INTO PELMO_RentHouse (ID, i_UserID, s_HouseNO, s_Address, s_Memo, d_Price) VALUES (" +
                 std::to_string(id) + ", 1, '" + number + "', '" + address + "', '" + memo + "', 6500.5)",
             file);
  }
  Json::Value Page(const std::string& table, const RowsQuery& query = RowsQuery()) {
    Json::Value page;
    std::string error;
    // EXPECT rather than ASSERT: gtest's ASSERT macros return void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(rows_.Rows(table, query, &page, &error)) << error;
    return page;
  }
  // Gives the failure's message for a test to search for a phrase; a call that succeeds fails the
  // test.
  std::string Failure(const std::string& table, const RowsQuery& query = RowsQuery()) {
    Json::Value page;
    std::string error;
    EXPECT_FALSE(rows_.Rows(table, query, &page, &error));
    return error;
  }
  // The values of one column over the rows of a page.
  static std::vector<std::string> Column(const Json::Value& page, const std::string& name) {
    Json::ArrayIndex at = 0;
    while (at < page["columns"].size() && page["columns"][at].asString() != name) ++at;
    std::vector<std::string> values;
    // Each row holds its values in the order of page["columns"], so the position found above
    // indexes every row.
    for (const Json::Value& row : page["rows"]) values.push_back(row[at].asString());
    return values;
  }

  // Declared before rows_ so it is built first: rows_'s initializer reads db_.Path().
  TestDatabase db_;
  OfflineRows rows_;
};

// The view reads its lists' search columns ahead on a thread of its own, or,
// given no thread, when a search first needs them: the same rows either way.
class OfflineRowsEitherWayTest : public OfflineRowsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks the starter while the base is constructed; noThreads_ is static so it
  // outlives every OfflineRows that holds a reference to it.
  OfflineRowsEitherWayTest() : OfflineRowsTest(GetParam() ? ThreadStarter::System() : noThreads_) {}

  static RefusingThreadStarter noThreads_;
};

RefusingThreadStarter OfflineRowsEitherWayTest::noThreads_;

// ::testing::Bool() runs each TEST_P once with true (system threads) and once with false.
INSTANTIATE_TEST_SUITE_P(ReadAheadOrNot, OfflineRowsEitherWayTest, ::testing::Bool());

TEST_P(OfflineRowsEitherWayTest, PagesRowsInIdOrderWithTheirTotal) {
  MakeDatabase();
  for (int i = 1; i <= 7; ++i) AddHouse(i, "CZ-" + std::to_string(i), "阳光花园");
  RowsQuery query;
  // Offset 2 and limit 3 over IDs 1 to 7 give the third to fifth houses, CZ-3 to CZ-5, while total
  // still counts all 7.
  query.offset = 2;
  query.limit = 3;
  const Json::Value page = Page("PELMO_RentHouse", query);
  EXPECT_EQ(page["total"].asInt64(), 7);
  EXPECT_EQ(Column(page, "s_HouseNO"), (std::vector<std::string>{"CZ-3", "CZ-4", "CZ-5"}));
  // An offset at the top of int64 gives an empty page, not an overflow or an error.
  query.offset = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(Page("PELMO_RentHouse", query)["rows"].size(), 0u);
  const auto& schema = OfflineSchema::Table(OfflineTable::kRentHouse);
  // PELMO_RentHouse has no column held back, so a page carries every schema column.
  EXPECT_EQ(page["columns"].size(), schema.columns.size());
  // Numbers stay numbers.
  Json::ArrayIndex price = 0;
  while (page["columns"][price].asString() != "d_Price") ++price;
  EXPECT_TRUE(page["rows"][0][price].isDouble());
  EXPECT_DOUBLE_EQ(page["rows"][0][price].asDouble(), 6500.5);
}

TEST_P(OfflineRowsEitherWayTest, AccountsComeWithoutPasswordAndTheirNamesInUtf8) {
  MakeDatabase();
  const Json::Value page = Page("PELMO_User");
  for (const Json::Value& column : page["columns"]) EXPECT_NE(column.asString(), "s_PassWord");
  EXPECT_EQ(Column(page, "s_UserName"), std::vector<std::string>{"李明"});
  EXPECT_EQ(page["rows"][0].size(), page["columns"].size());
  RowsQuery query;
  // A search for part of the name finds it, so the search index holds the converted text too.
  query.search = "明";
  EXPECT_EQ(Page("PELMO_User", query)["total"].asInt64(), 1);
}

TEST_P(OfflineRowsEitherWayTest, SearchFindsEveryTermInAnyCaseAndCountsAllMatches) {
  MakeDatabase();
  // The number's case, the estate and the memo vary so that each case below matches a different
  // subset of these four houses.
  AddHouse(1, "CZ-1", "阳光花园3栋", "近地铁");
  AddHouse(2, "cz-2", "阳光花园5栋");
  AddHouse(3, "CS-3", "国贸公寓", "近地铁");
  AddHouse(4, "CZ-4", "阳光花园1栋", "近地铁");
  struct Case {
    std::string search;
    int64_t offset;
    int64_t limit;
    int64_t total;
    std::vector<std::string> numbers;
  };
  // "cz" matches three numbers in either case but not CS-3; "阳光 地铁" needs both terms, so houses 1
  // and 4; spaces around a term are dropped, and offset 1 with limit 1 picks CS-3, the second of
  // three; SQL text and a LIKE wildcard are only text to look for; an offset past the end still
  // counts all three.
  const Case cases[] = {
      {"cz", 0, 50, 3, {"CZ-1", "cz-2", "CZ-4"}},
      {"阳光 地铁", 0, 50, 2, {"CZ-1", "CZ-4"}},
      {"  地铁  ", 1, 1, 3, {"CS-3"}},
      {"朝阳", 0, 50, 0, {}},
      {"' OR 1=1 --", 0, 50, 0, {}},
      {"%", 0, 50, 0, {}},
      {"cz", std::numeric_limits<int64_t>::max(), 50, 3, {}},
      // The end of one row and the start of the next are no match.
      {"铁\x1F" "cz-2", 0, 50, 0, {}},
  };
  // The last case splits its literal after \x1F because a hex escape takes every hex digit that
  // follows and 'c' is one; the term spans house 1's memo, its column end and house 2's number,
  // which only the whole buffer holds in a row.
  for (const Case& c : cases) {
    RowsQuery query;
    query.search = c.search;
    query.offset = c.offset;
    query.limit = c.limit;
    const Json::Value page = Page("PELMO_RentHouse", query);
    EXPECT_EQ(page["total"].asInt64(), c.total) << c.search;
    EXPECT_EQ(Column(page, "s_HouseNO"), c.numbers) << c.search;
  }
}

TEST_F(OfflineRowsTest, RefusesWhatIsNotOneOfTheSevenTablesOrOutOfRange) {
  MakeDatabase();
  // The file holds a table outside the seven; a page cannot read it, nor SQLite's own schema
  // table, nor a name carrying extra SQL, which is refused as a name and never run.
  db_.Exec("CREATE TABLE Other (x)");
  EXPECT_NE(Failure("Other").find("unknown table"), std::string::npos);
  EXPECT_NE(Failure("sqlite_schema").find("unknown table"), std::string::npos);
  EXPECT_NE(Failure("PELMO_RentHouse; DROP TABLE PELMO_User").find("unknown table"), std::string::npos);
  RowsQuery query;
  // Each field out of range alone: limit one above kMaxLimit, a negative offset, a search one byte
  // over kMaxSearchBytes.
  query.limit = OfflineRows::kMaxLimit + 1;
  EXPECT_FALSE(Failure("PELMO_RentHouse", query).empty());
  query.limit = 10;
  query.offset = -1;
  EXPECT_FALSE(Failure("PELMO_RentHouse", query).empty());
  query.offset = 0;
  query.search.assign(OfflineRows::kMaxSearchBytes + 1, 'a');
  EXPECT_FALSE(Failure("PELMO_RentHouse", query).empty());
}

TEST_F(OfflineRowsTest, FilesOfAnotherShapeAreReportedNotRead) {
  struct Case {
    const char* what;
    std::function<void(TestDatabase&)> make;
    const char* says;
  };
  // Each case builds its own TestDatabase, so no file carries into the next; the expected phrase
  // is either a page's message or the name of what is missing.
  const Case cases[] = {
      {"no file", [](TestDatabase&) {}, "没有离线数据"},
      {"not SQLite",
       [](TestDatabase& db) { std::ofstream(db.Path()) << "SQLite format 3 but not really, just text"; },
       "不是离线数据库"},
      {"a table missing",
       [](TestDatabase& db) {
         for (const TableSchema& table : OfflineSchema::Tables()) {
           if (table.name != "PELMO_SaleCustomer") db.Exec(table.createSql);
         }
       },
       "no table PELMO_SaleCustomer"},
      {"a column missing",
       [](TestDatabase& db) {
         for (const TableSchema& table : OfflineSchema::Tables()) {
           // This PELMO_RentHouse has ID and s_HouseNO only; the expected message names i_UserID.
           db.Exec(table.name == "PELMO_RentHouse" ? "CREATE TABLE PELMO_RentHouse (ID INTEGER, s_HouseNO)"
                                                   : table.createSql);
         }
       },
       "PELMO_RentHouse has no column i_UserID"},
      {"a view in a table's place",
       [](TestDatabase& db) {
         for (const TableSchema& table : OfflineSchema::Tables()) {
           if (table.name != "PELMO_User") db.Exec(table.createSql);
         }
         // A view with every known column of PELMO_User still fails, because the check wants a
         // real table.
         db.Exec("CREATE VIEW PELMO_User AS SELECT 1 AS ID, 'x' AS s_UserName, 'y' AS s_PassWord, 2 AS i_LoginID");
       },
       "no table PELMO_User"},
      {"a link to a database",
       [](TestDatabase& db) {
         for (const TableSchema& table : OfflineSchema::Tables()) db.Exec(table.createSql, "elsewhere.db");
         // The path itself becomes a link to a good database; opened without following a link, it
         // is reported like a file that is no database.
         ASSERT_EQ(::symlink(db.Path("elsewhere.db").c_str(), db.Path().c_str()), 0);
       },
       "不是离线数据库"},
  };
  for (const Case& c : cases) {
    TestDatabase db;
    c.make(db);
    OfflineRows rows(db.Path());
    Json::Value page;
    std::string error;
    EXPECT_FALSE(rows.Rows("PELMO_RentHouse", RowsQuery(), &page, &error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    // On failure nothing is written into the page.
    EXPECT_FALSE(page.isMember("rows")) << c.what;
  }
}

TEST_F(OfflineRowsTest, ATriggerInTheFileNeverRuns) {
  MakeDatabase();
  AddHouse(1, "CZ-1", "阳光花园");
  // A file could carry a trigger that writes; reading never fires one, and
  // the file is opened read-only besides.
  db_.Exec("CREATE TABLE Log (x); CREATE TRIGGER t AFTER UPDATE ON PELMO_RentHouse BEGIN INSERT INTO Log VALUES (1); END");
  RowsQuery query;
  query.search = "cz";
  EXPECT_EQ(Page("PELMO_RentHouse", query)["total"].asInt64(), 1);
  // Log is counted through db_'s own connection after the search, so any write through rows_ would
  // show.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM Log"), "0");
}

TEST_P(OfflineRowsEitherWayTest, AReplacedFileIsReadAfresh) {
  MakeDatabase();
  AddHouse(1, "CZ-1", "阳光花园");
  RowsQuery query;
  query.search = "cz";
  // This first search opens the file and reads its index, which must not outlast the replacement
  // below.
  EXPECT_EQ(Page("PELMO_RentHouse", query)["total"].asInt64(), 1);
  // The next offline login writes a new file under another name and renames it into place.
  MakeDatabase("next.db");
  AddHouse(1, "CZ-9", "国贸", "", "next.db");
  AddHouse(2, "CZ-10", "国贸", "", "next.db");
  // The rename swaps the file whole, so the path names a new file; the next call sees the changed
  // identity and finds two houses, in ID order, where the old index held one.
  std::filesystem::rename(db_.Path("next.db"), db_.Path());
  const Json::Value page = Page("PELMO_RentHouse", query);
  EXPECT_EQ(page["total"].asInt64(), 2);
  EXPECT_EQ(Column(page, "s_HouseNO"), (std::vector<std::string>{"CZ-9", "CZ-10"}));
}

}  // namespace
}  // namespace vantu
