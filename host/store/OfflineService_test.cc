/*
 * Exercises OfflineService against its own SQLite file per test, covering several areas: accounts
 * with salted password hashes and refusals that would take over an account; per-user row writers
 * that replace one user's list in a single transaction; option tables replaced whole; the
 * administrator's account summary and removal; and list digests that vouch for an unchanged list.
 * Before each test the fixture calls Init on a TestDatabase path. The test then drives the store
 * only through its public calls and checks the outcome by querying the file directly through
 * TestDatabase. Failure cases add SQLite triggers, an exclusive lock, a read-only file or
 * overwritten pages, and check both the return value and the errors held by LogCapture. Tables
 * start empty, so IDs follow save order from 1.
 */
#include "host/store/OfflineService.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/store/RecordRows.h"
#include "schema/OfflineSchema.h"
#include "host/store/SqliteDb.h"
#include "testing/LogCapture.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

using Members = std::vector<std::pair<std::string, Json::Value>>;

// Builds a JSON object from name/value pairs in the given order; a repeated name keeps its last
// value, since each assignment overwrites the member.
Json::Value Record(const Members& members) {
  Json::Value record(Json::objectValue);
  for (const auto& member : members) record[member.first] = member.second;
  return record;
}

// A rent-house record that carries only the house number, the column HouseNumbers reads back.
Json::Value House(const std::string& number) { return Record({{"s_HouseNO", number}}); }

// Wraps records in a JSON array, the shape every Save writer takes; an empty vector gives an empty
// array, not a null value.
Json::Value List(const std::vector<Json::Value>& records) {
  Json::Value list(Json::arrayValue);
  for (const Json::Value& record : records) list.append(record);
  return list;
}

// Keeps the first field of each row; row.at throws on an empty row instead of reading past it.
std::vector<std::string> Column(const TestDatabase::Rows& rows) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(row.at(0));
  return values;
}

// Each test gets its own database file and a store initialised on it; SetUp asserts Init, so a
// failed schema setup stops the test before any other call.
class OfflineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.Init(files_.Path())); }

  // One user's rent-house numbers in insertion order (ID ascending), so a test checks both the
  // content and the order of a replaced list.
  std::vector<std::string> HouseNumbers(int userId) const {
    return Column(files_.Query("select s_HouseNO from PELMO_RentHouse where i_UserID=" +
                               std::to_string(userId) + " order by ID"));
  }

  // Members are destroyed in reverse order of declaration, so store_ goes before files_.
  TestDatabase files_;
  OfflineService store_;
};

// ---- accounts ----

TEST_F(OfflineServiceTest, SaveUserUpdatesAnExistingNameAndKeepsItsId) {
  ASSERT_TRUE(store_.SaveUser("alice", "first", 10));
  ASSERT_TRUE(store_.SaveUser("bob", "other", 20));
  // The same name again updates the row in place: alice keeps ID 1, her login ID stays 10, and no
  // third row appears.
  ASSERT_TRUE(store_.SaveUser("alice", "second", 10));
  EXPECT_EQ((TestDatabase::Rows{{"1", "alice", "10"}, {"2", "bob", "20"}}),
            files_.Query("select ID, s_UserName, i_LoginID from PELMO_User order by ID"));
  // CheckUser reports the account's ID, not its login ID: alice's ID is 1 while her login ID is
  // 10.
  int userId = 0;
  EXPECT_TRUE(store_.CheckUser("alice", "second", &userId));
  EXPECT_EQ(1, userId);
  // Reset, so the next expectation holds only if the failed check writes the ID again.
  userId = 0;
  EXPECT_FALSE(store_.CheckUser("alice", "first", &userId));
  EXPECT_EQ(1, userId) << "a wrong password still names the account";
}

// Two accounts with the same password must store different text, which a per-account salt gives;
// the password itself must never appear in the column.
TEST_F(OfflineServiceTest, PasswordIsKeptOnlyAsASaltedHash) {
  ASSERT_TRUE(store_.SaveUser("a", "same secret", 1));
  ASSERT_TRUE(store_.SaveUser("b", "same secret", 2));
  TestDatabase::Rows stored = files_.Query("select s_PassWord from PELMO_User order by ID");
  ASSERT_EQ(2u, stored.size());
  for (const auto& row : stored) {
    // A find result of 0 means the stored text starts with the scheme tag.
    EXPECT_EQ(0u, row[0].find("pbkdf2-sha256$"));
    EXPECT_EQ(std::string::npos, row[0].find("same secret"));
  }
  EXPECT_NE(stored[0][0], stored[1][0]);
}

// Names and passwords holding quotes, SQL text, bytes outside printable ASCII and long runs must
// be stored as given and matched byte for byte, without changing any statement.
TEST_F(OfflineServiceTest, AwkwardNamesAndPasswordsAreStoredAndMatchedExactly) {
  const std::pair<std::string, std::string> accounts[] = {
      {"o'brien", "it's"},
      {"\"x\"; DROP TABLE PELMO_User; --", "' OR '1'='1"},
      {"\x01\x7f\x80\xff'\xfe\xca\xfd", "\x1b[0m\xc0\xff"},
      {std::string(254, 'n') + "'", std::string(255, '\xb0')},
  };
  // Login IDs run 1 to 4 in save order; account IDs follow the same sequence because the table
  // starts empty.
  int loginId = 1;
  for (const auto& account : accounts) {
    ASSERT_TRUE(store_.SaveUser(account.first, account.second, loginId++));
  }
  EXPECT_EQ("4", files_.Value("select count(*) from PELMO_User"));
  int expectedId = 1;
  for (const auto& account : accounts) {
    SCOPED_TRACE(expectedId);
    int userId = 0;
    EXPECT_TRUE(store_.CheckUser(account.first, account.second, &userId));
    EXPECT_EQ(expectedId, userId);
    userId = 0;
    // A password one byte longer and one byte shorter both fail, so matching is exact and not by
    // prefix.
    EXPECT_FALSE(store_.CheckUser(account.first, account.second + "x", &userId));
    EXPECT_FALSE(store_.CheckUser(account.first, account.second.substr(1), &userId));
    // Even after failed checks, userId holds the ID of the named account.
    EXPECT_EQ(expectedId, userId);
    std::string stored =
        files_.Value("select s_UserName from PELMO_User where ID=" + std::to_string(expectedId));
    EXPECT_EQ(account.first, stored);
    ++expectedId;
  }
  int userId = 0;
  // SQL text used as a name matches no stored account and leaves userId at 0.
  EXPECT_FALSE(store_.CheckUser("' OR '1'='1", "' OR '1'='1", &userId));
  EXPECT_EQ(0, userId);
}

// CheckUser writes userId only when the name exists, so -7 survives an unknown name; the optional
// flag separates an absent account (false) from a database error.
TEST_F(OfflineServiceTest, UnknownNameLeavesTheUserIdAsItWas) {
  ASSERT_TRUE(store_.SaveUser("known", "pw", 1));
  int userId = 0;
  EXPECT_FALSE(store_.CheckUser("unknown", "", &userId));
  EXPECT_EQ(0, userId);
  userId = -7;
  bool failed = true;
  EXPECT_FALSE(store_.CheckUser("unknown", "x", &userId, &failed));
  EXPECT_EQ(-7, userId);
  EXPECT_FALSE(failed) << "an absent account is no failure";
  // With a known name, userId changes from -7 to 1.
  EXPECT_TRUE(store_.CheckUser("known", "pw", &userId));
  EXPECT_EQ(1, userId);
}

TEST_F(OfflineServiceTest, EmptyPasswordNeverVerifies) {
  // Even an account whose stored password is empty, as an older file or a
  // careless save may hold, in the clear or hashed.
  ASSERT_TRUE(store_.SaveUser("hashed", "", 1));
  // Written straight into the file, past SaveUser, to give an account whose password column is
  // empty clear text.
  files_.Exec("insert into PELMO_User (s_UserName, s_PassWord, i_LoginID) values ('clear', '', 2)");
  for (const char* name : {"hashed", "clear"}) {
    int userId = 0;
    EXPECT_FALSE(store_.CheckUser(name, "", &userId)) << name;
    EXPECT_NE(0, userId) << name << ": a known name, so the terminal hears 'wrong password'";
  }
}

// SetAccountLimit(3) caps the number of accounts; the three saves below reach it, so afterwards
// only saves that update an existing account can pass.
TEST_F(OfflineServiceTest, SavesThatWouldTakeOverAnAccountAreRefused) {
  store_.SetAccountLimit(3);
  ASSERT_TRUE(store_.SaveUser("alice", "a", 10));
  ASSERT_TRUE(store_.SaveUser("bob", "b", 20));
  ASSERT_TRUE(store_.SaveUser("nobody-yet", "n", 0));
  struct Case {
    const char* name;
    int loginId;
    bool saved;
  } cases[] = {
      {"", 30, false},             // no name
      {"alice", 11, false},        // a stored name keeps its login ID
      {"alice", 10, true},         // the same account: a new password
      {"mallory", 20, false},      // bob's login ID for another name
      {"carol", 30, false},        // past the limit of 3 accounts
      {"nobody-yet", 0, true},     // login ID 0 is no login ID: not unique
  };
  // Every case saves the password "new"; the table and bob's old password afterwards show that
  // refused saves wrote nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(c.saved, store_.SaveUser(c.name, "new", c.loginId)) << c.name << " " << c.loginId;
  }
  // Only alice and nobody-yet were saved again, both in place; carol and mallory left no row.
  EXPECT_EQ((TestDatabase::Rows{{"alice", "10"}, {"bob", "20"}, {"nobody-yet", "0"}}),
            files_.Query("select s_UserName, i_LoginID from PELMO_User order by ID"));
  int userId = 0;
  EXPECT_TRUE(store_.CheckUser("bob", "b", &userId)) << "a refused save leaves the password as it was";
}

// Each per-user table must have an index whose SQL mentions i_UserID, looked up in sqlite_master.
TEST_F(OfflineServiceTest, PerUserTablesAreIndexedByAccount) {
  for (const char* table : {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer", "PELMO_SaleCustomer"}) {
    EXPECT_EQ("1", files_.Value(std::string("select count(*) from sqlite_master where type = 'index' and "
                                            "tbl_name = '") + table + "' and sql like '%i_UserID%'"))
        << table;
  }
  // An index is looked up, not a scan of every row.
  TestDatabase::Rows plan = files_.Query("explain query plan select 1 from PELMO_RentHouse where i_UserID = 1");
  // The last column of EXPLAIN QUERY PLAN is the detail text; a covering index means the lookup
  // reads the index alone, without touching table rows.
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(std::string::npos, plan[0].back().find("USING COVERING INDEX"));
}

// New files get the host's larger pages; a file made before keeps its own,
// rows and all (a page size is fixed once the first table exists).
TEST(OfflineServicePageSizeTest, NewFilesGetLargerPagesAndOlderFilesKeepTheirs) {
  TestDatabase fresh;
  OfflineService store;
  ASSERT_TRUE(store.Init(fresh.Path()));
  // A file the store creates itself gets 16384-byte pages.
  EXPECT_EQ("16384", fresh.Value("pragma page_size"));

  TestDatabase older;
  // Creating a table here fixes the page size at SQLite's default of 4096 before the store ever
  // opens the file.
  older.Exec("create table PELMO_User (ID INTEGER primary key, s_UserName VARCHAR(50))");
  older.Exec("insert into PELMO_User (ID, s_UserName) values (7, 'limin')");
  ASSERT_EQ("4096", older.Value("pragma page_size"));
  OfflineService olderStore;
  // Init on an existing file must keep both its page size and its rows.
  ASSERT_TRUE(olderStore.Init(older.Path()));
  EXPECT_EQ("4096", older.Value("pragma page_size"));
  EXPECT_EQ("limin", older.Value("select s_UserName from PELMO_User where ID = 7"));
}

// An older PELMO_SaleHouse without i_UserID: Init still succeeds and makes no index for it, while
// other tables still get theirs.
TEST(OfflineServiceIndexTest, OlderTableWithoutTheColumnKeepsWorking) {
  TestDatabase files;
  files.Exec("create table PELMO_SaleHouse (ID INTEGER primary key, s_HouseNO VARCHAR(50))");
  OfflineService store;
  // Held across Init, which may log about the older table.
  LogCapture log;
  EXPECT_TRUE(store.Init(files.Path()));
  EXPECT_EQ("0", files.Value("select count(*) from sqlite_master where type = 'index' and tbl_name = "
                             "'PELMO_SaleHouse'"));
  EXPECT_EQ("1", files.Value("select count(*) from sqlite_master where type = 'index' and tbl_name = "
                             "'PELMO_RentHouse'"));
}

// An older file keeps the password in the clear; the doubled quote is SQL escaping, so the stored
// text is clear'pw.
TEST_F(OfflineServiceTest, ClearPasswordOfAnOlderFileIsAcceptedOnceThenHashed) {
  files_.Exec(
      "insert into PELMO_User (s_UserName, s_PassWord, i_LoginID) "
      "values ('old', 'clear''pw', 5)");
  int userId = 0;
  // A wrong password leaves the clear text untouched.
  EXPECT_FALSE(store_.CheckUser("old", "wrong", &userId));
  EXPECT_EQ("clear'pw", files_.Value("select s_PassWord from PELMO_User"));
  // The first correct match rewrites the column as a salted hash.
  EXPECT_TRUE(store_.CheckUser("old", "clear'pw", &userId));
  EXPECT_EQ(1, userId);
  EXPECT_EQ(0u, files_.Value("select s_PassWord from PELMO_User").find("pbkdf2-sha256$"));
  // The hashed form goes on accepting the same password and refusing others.
  EXPECT_TRUE(store_.CheckUser("old", "clear'pw", &userId));
  EXPECT_FALSE(store_.CheckUser("old", "wrong", &userId));
}

// IsDataMissing(user) is false only when both option tables have rows and at least one of the four
// per-user tables has a row of that user.
TEST_F(OfflineServiceTest, DataIsMissingUntilBothOptionTablesAndOneUserRowExist) {
  const char* userTables[] = {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer",
                              "PELMO_SaleCustomer"};
  EXPECT_TRUE(store_.IsDataMissing(1));
  files_.Exec("insert into PELMO_RentHouse (i_UserID) values (1)");
  EXPECT_TRUE(store_.IsDataMissing(1)) << "both option tables empty";
  files_.Exec("insert into PELMO_PropertyCommon (s_PropertyName) values ('c')");
  EXPECT_TRUE(store_.IsDataMissing(1)) << "range options empty";
  files_.Exec(
      "delete from PELMO_PropertyCommon; "
      "insert into PELMO_PropertyRegion (s_PropertyName) values ('r')");
  EXPECT_TRUE(store_.IsDataMissing(1)) << "common options empty";
  files_.Exec("insert into PELMO_PropertyCommon (s_PropertyName) values ('c')");
  // Any one per-user table is enough: rows of user 2 don't count, and one row of user 1 does.
  for (const char* table : userTables) {
    SCOPED_TRACE(table);
    // Removes the rent-house row added at the start, so each pass sees only the table under test.
    files_.Exec("delete from PELMO_RentHouse");
    files_.Exec(std::string("insert into ") + table + " (i_UserID) values (2)");
    EXPECT_TRUE(store_.IsDataMissing(1)) << "only another user's rows";
    files_.Exec(std::string("insert into ") + table + " (i_UserID) values (1)");
    EXPECT_FALSE(store_.IsDataMissing(1));
    files_.Exec(std::string("delete from ") + table);
  }
}

// ListUsers maps account ID to login ID as text, negative login IDs included, and is empty when no
// account exists.
TEST_F(OfflineServiceTest, ListUsersMapsIdsToLoginIdText) {
  EXPECT_TRUE(store_.ListUsers().empty());
  ASSERT_TRUE(store_.SaveUser("b", "p", 20));
  ASSERT_TRUE(store_.SaveUser("a", "p", -3));
  EXPECT_EQ((std::map<int, std::string>{{1, "20"}, {2, "-3"}}), store_.ListUsers());
}

// ---- the administrator's view ----

// One list of `count` rent houses, as the download hands it to the store.
std::vector<RecordRows> RentHouses(int count) {
  std::vector<RecordRows> parts;
  // One RecordRows part bound to the rent-house schema; Append adds each record to it.
  parts.emplace_back(OfflineSchema::Table(OfflineTable::kRentHouse));
  for (int i = 0; i < count; ++i) parts[0].Append(House("h" + std::to_string(i)));
  return parts;
}

// ListAccounts reports, per account, its ID, name, login ID, the row counts of the four per-user
// tables (rent houses first, sale customers last), and the last download time.
TEST_F(OfflineServiceTest, AccountsWithTheirRowsAndLastDownload) {
  ASSERT_TRUE(store_.SaveUser("alice", "a", 10));
  ASSERT_TRUE(store_.SaveUser("bob", "b", 20));
  // SaveAccountRows writes only because "10" is account 1's login ID.
  ASSERT_TRUE(store_.SaveAccountRows(1, "10", RentHouses(3)));
  ASSERT_TRUE(store_.SaveSaleCustomers(1, List({Record({{"s_Name", "c"}})})));
  ASSERT_TRUE(store_.SaveRentHouses(2, List({House("x")})));
  // The recorded time must fall between this moment and five seconds later.
  const long long before = static_cast<long long>(std::time(nullptr));
  ASSERT_TRUE(store_.MarkDownloaded({{1, "10"}}));
  ASSERT_TRUE(store_.MarkDownloaded({{2, "99"}}));  // not bob's login ID: nothing recorded

  std::vector<AccountSummary> accounts;
  ASSERT_TRUE(store_.ListAccounts(&accounts));
  ASSERT_EQ(2u, accounts.size());
  EXPECT_EQ(1, accounts[0].userId);
  EXPECT_EQ("alice", accounts[0].userName);
  EXPECT_EQ("10", accounts[0].loginId);
  EXPECT_EQ((std::vector<long long>{3, 0, 0, 1}), std::vector<long long>(accounts[0].rows, accounts[0].rows + 4));
  EXPECT_GE(accounts[0].lastDownload, before);
  EXPECT_LE(accounts[0].lastDownload, before + 5);
  EXPECT_EQ("bob", accounts[1].userName);
  EXPECT_EQ((std::vector<long long>{1, 0, 0, 0}), std::vector<long long>(accounts[1].rows, accounts[1].rows + 4));
  // Bob was never marked, so his download time reads 0.
  EXPECT_EQ(0, accounts[1].lastDownload);
}

// ForgetAccount removes the user row, the rows of all four per-user tables and the download mark
// of that account; the option table and bob's data stay.
TEST_F(OfflineServiceTest, ForgettingAnAccountRemovesItsRowsAndNothingElse) {
  ASSERT_TRUE(store_.SaveUser("alice", "a", 10));
  ASSERT_TRUE(store_.SaveUser("bob", "b", 20));
  for (int user : {1, 2}) {
    ASSERT_TRUE(store_.SaveRentHouses(user, List({House("r1"), House("r2")})));
    ASSERT_TRUE(store_.SaveSaleHouses(user, List({House("s1")})));
    ASSERT_TRUE(store_.SaveRentCustomers(user, List({Record({{"s_Name", "c"}})})));
    ASSERT_TRUE(store_.SaveSaleCustomers(user, List({Record({{"s_Name", "c"}})})));
  }
  ASSERT_TRUE(store_.SavePropertyCommon(List({Record({{"s_PropertyName", "p"}})})));
  ASSERT_TRUE(store_.MarkDownloaded({{1, "10"}}));
  ASSERT_TRUE(store_.MarkDownloaded({{2, "20"}}));

  long long rows = -1;
  EXPECT_EQ(OfflineService::ForgetResult::kForgotten, store_.ForgetAccount("alice", &rows));
  // The count covers the removed per-user rows, 2 + 1 + 1 + 1 = 5 for alice; the user row itself
  // is not counted.
  EXPECT_EQ(5, rows);
  EXPECT_EQ((TestDatabase::Rows{{"2", "bob"}}), files_.Query("select ID, s_UserName from PELMO_User"));
  for (const char* table : {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer", "PELMO_SaleCustomer"}) {
    EXPECT_EQ("0", files_.Value(std::string("select count(*) from ") + table + " where i_UserID=1")) << table;
    EXPECT_NE("0", files_.Value(std::string("select count(*) from ") + table + " where i_UserID=2")) << table;
  }
  EXPECT_EQ("1", files_.Value("select count(*) from PELMO_PropertyCommon"));
  EXPECT_EQ((TestDatabase::Rows{{"2"}}), files_.Query("select i_UserID from HOST_AccountDownload"));

  EXPECT_EQ(OfflineService::ForgetResult::kNoSuchAccount, store_.ForgetAccount("alice", &rows));
  // Names match case-sensitively, so "Bob" is not bob.
  EXPECT_EQ(OfflineService::ForgetResult::kNoSuchAccount, store_.ForgetAccount("Bob", &rows));
}

// A download pass lists the accounts first and writes them later: an account
// removed meanwhile gets no rows, not even when a new account takes its ID.
TEST_F(OfflineServiceTest, RowsOfAnAccountRemovedDuringThePassAreNotWritten) {
  ASSERT_TRUE(store_.SaveUser("alice", "a", 10));
  long long rows = 0;
  ASSERT_EQ(OfflineService::ForgetResult::kForgotten, store_.ForgetAccount("alice", &rows));
  // Writes for a removed account still return true but write nothing, so the pass carries on.
  EXPECT_TRUE(store_.SaveAccountRows(1, "10", RentHouses(2)));
  EXPECT_TRUE(store_.MarkDownloaded({{1, "10"}}));
  EXPECT_EQ("0", files_.Value("select count(*) from PELMO_RentHouse"));
  EXPECT_EQ("0", files_.Value("select count(*) from HOST_AccountDownload"));

  ASSERT_TRUE(store_.SaveUser("carol", "c", 30));  // takes the free ID 1
  ASSERT_EQ("1", files_.Value("select ID from PELMO_User where s_UserName='carol'"));
  // Login ID "10" no longer belongs to ID 1, so the old list is dropped; with carol's own "30" it
  // is written.
  EXPECT_TRUE(store_.SaveAccountRows(1, "10", RentHouses(2)));
  EXPECT_EQ("0", files_.Value("select count(*) from PELMO_RentHouse")) << "alice's rows under carol's ID";
  EXPECT_TRUE(store_.SaveAccountRows(1, "30", RentHouses(2)));
  EXPECT_EQ("2", files_.Value("select count(*) from PELMO_RentHouse where i_UserID=1"));
}

// Instance hands out one object until Release; the closing Release leaves no instance behind this
// test.
TEST(OfflineServiceInstanceTest, OneInstanceUntilReleased) {
  OfflineService* first = OfflineService::Instance();
  EXPECT_EQ(first, OfflineService::Instance());
  OfflineService::Release();
  OfflineService* second = OfflineService::Instance();
  EXPECT_NE(nullptr, second);
  OfflineService::Release();
}

// ---- row writers ----

TEST_F(OfflineServiceTest, EmptyListLeavesTheUsersRows) {
  // Both an empty array and a null value leave the existing rows; neither one clears the list.
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("a"), House("b")})));
  EXPECT_TRUE(store_.SaveRentHouses(1, Json::Value(Json::arrayValue)));
  EXPECT_TRUE(store_.SaveRentHouses(1, Json::Value()));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), HouseNumbers(1));
}

// A non-empty list deletes all of user 1's rows before inserting the new ones, and user 2's rows
// stay as they were.
TEST_F(OfflineServiceTest, ListReplacesAllRowsOfThatUserOnly) {
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("old1"), House("old2"), House("old3")})));
  ASSERT_TRUE(store_.SaveRentHouses(2, List({House("other")})));
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("new1"), House("new2")})));
  EXPECT_EQ((std::vector<std::string>{"new1", "new2"}), HouseNumbers(1));
  EXPECT_EQ((std::vector<std::string>{"other"}), HouseNumbers(2));
}

// Each JSON type becomes the stored text: null, arrays and objects give empty text, booleans their
// words, numbers the shortest decimal that reads back the same, and a string is cut at its first
// NUL byte.
TEST_F(OfflineServiceTest, MemberValuesBecomeTexts) {
  Json::Value array(Json::arrayValue);
  array.append("x");
  Json::Value object(Json::objectValue);
  object["k"] = "v";
  const std::pair<Json::Value, std::string> cases[] = {
      {Json::Value(), ""},
      {Json::Value(true), "true"},
      {Json::Value(false), "false"},
      {Json::Value("plain"), "plain"},
      {Json::Value(std::string("cut\0here", 8)), "cut"},
      {Json::Value(12), "12"},
      {Json::Value(Json::UInt64(18446744073709551615ull)), "18446744073709551615"},
      {Json::Value(1.5), "1.5"},
      {Json::Value(0.1), "0.1"},
      {Json::Value(0.1 + 0.2), "0.30000000000000004"},  // seventeen digits to read back the same
      {array, ""},
      {object, ""},
  };
  // A first record without the member shows that a missing member also stores empty text.
  Json::Value list(Json::arrayValue);
  list.append(Record({{"s_Memo", "no house number member"}}));
  for (const auto& c : cases) list.append(Record({{"s_HouseNO", c.first}}));
  ASSERT_TRUE(store_.SaveRentHouses(1, list));
  std::vector<std::string> expected{""};
  for (const auto& c : cases) expected.push_back(c.second);
  EXPECT_EQ(expected, HouseNumbers(1));
  // Every value in this column, numbers included, is stored with SQLite type text.
  EXPECT_EQ("text", files_.Value("select distinct typeof(s_HouseNO) from PELMO_RentHouse"));
}

// In the i_ and d_ columns, text that reads as a number is stored as a number ("85.50" becomes
// 85.5) and other text stays text; in b_IsPublic "1" becomes an integer while "true" stays text; a
// missing member gives empty text.
TEST_F(OfflineServiceTest, NumbersGivenAsTextLandAsNumbersInNumericColumns) {
  ASSERT_TRUE(store_.SaveRentHouses(
      1, List({Record({{"i_HouseFloor", "12"}, {"d_Price", "85.50"}, {"b_IsPublic", "1"}}),
               Record({{"i_HouseFloor", "high"}, {"d_Price", ""}, {"b_IsPublic", "true"}}),
               Record({{"i_HouseFloor", 7}, {"d_Price", 3}})})));
  EXPECT_EQ((TestDatabase::Rows{{"integer", "12", "real", "85.5", "integer", "1"},
                                {"text", "high", "text", "", "text", "true"},
                                {"integer", "7", "integer", "3", "text", ""}}),
            files_.Query("select typeof(i_HouseFloor), i_HouseFloor, typeof(d_Price), d_Price, "
                         "typeof(b_IsPublic), b_IsPublic from PELMO_RentHouse order by ID"));
}

// Each writer fills every column but ID from the member of the same name,
// except for the three customer members that carry other names.
TEST_F(OfflineServiceTest, EveryWriterFillsEveryColumnFromItsMember) {
  // Each writer is paired with the schema of the table it fills; the per-user writers all write as
  // user 4.
  struct Writer {
    OfflineTable table;
    bool (*save)(OfflineService&, const Json::Value&);
  } writers[] = {
      {OfflineTable::kRentHouse,
       [](OfflineService& s, const Json::Value& l) { return s.SaveRentHouses(4, l); }},
      {OfflineTable::kSaleHouse,
       [](OfflineService& s, const Json::Value& l) { return s.SaveSaleHouses(4, l); }},
      {OfflineTable::kRentCustomer,
       [](OfflineService& s, const Json::Value& l) { return s.SaveRentCustomers(4, l); }},
      {OfflineTable::kSaleCustomer,
       [](OfflineService& s, const Json::Value& l) { return s.SaveSaleCustomers(4, l); }},
      {OfflineTable::kPropertyCommon,
       [](OfflineService& s, const Json::Value& l) { return s.SavePropertyCommon(l); }},
      {OfflineTable::kPropertyRegion,
       [](OfflineService& s, const Json::Value& l) { return s.SavePropertyRegion(l); }},
  };
  // For customer tables only, these three columns take their value from a member with another
  // name.
  const std::map<std::string, std::string> customerMembers = {
      {"s_Customer_Owner", "s_Customer_OwnerName"},
      {"s_Customer_OwnDept", "s_Customer_OwnerDeptName"},
      {"s_ExpectAreas", "s_AreaName"},
  };
  for (const Writer& writer : writers) {
    const TableSchema& table = OfflineSchema::Table(writer.table);
    SCOPED_TRACE(table.name);
    // Customer tables are recognised by name, which covers both customer writers.
    const bool customer = table.name.find("Customer") != std::string::npos;
    std::vector<std::string> columns;
    for (const auto& row : files_.Query("PRAGMA table_info(" + table.name + ")")) {
      columns.push_back(row[1]);
    }
    // Every member holds "v:" and its own name; the column names themselves
    // are members too, so a writer that ignores a renaming reads the wrong one.
    Json::Value record(Json::objectValue);
    // Every column name first gets a "column:" decoy, then columns read directly are overwritten
    // with "v:", so a renamed column that reads its own name shows the decoy.
    for (const std::string& column : columns) record[column] = "column:" + column;
    for (const auto& renamed : customerMembers) record[renamed.second] = "v:" + renamed.second;
    for (const std::string& column : columns) {
      // ID and i_UserID keep their decoys, so the expected values prove the store sets them
      // itself.
      if (column == "ID" || column == "i_UserID") continue;
      auto renamed = customerMembers.find(column);
      const bool isRenamed = customer && renamed != customerMembers.end();
      if (!isRenamed) record[column] = "v:" + column;
    }
    ASSERT_TRUE(writer.save(store_, List({record})));
    TestDatabase::Rows rows = files_.Query("select * from " + table.name);
    ASSERT_EQ(1u, rows.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string& column = columns[i];
      std::string expected;
      if (column == "ID") {
        // ID 1 because the table starts empty.
        expected = "1";
      } else if (column == "i_UserID") {
        // 4 is the user the per-user writers were given.
        expected = "4";
      } else if (customer && customerMembers.count(column) != 0) {
        expected = "v:" + customerMembers.at(column);
      } else {
        expected = "v:" + column;
      }
      EXPECT_EQ(expected, rows[0][i]) << column;
    }
  }
}

// An option list replaces every row of the table, not one user's: "a" and "b" are gone, and the
// text "3" lands in i_Order.
TEST_F(OfflineServiceTest, OptionListReplacesTheWholeTable) {
  files_.Exec("insert into PELMO_PropertyCommon (s_PropertyName) values ('a'), ('b')");
  ASSERT_TRUE(
      store_.SavePropertyCommon(List({Record({{"s_PropertyName", "only"}, {"i_Order", "3"}})})));
  EXPECT_EQ((TestDatabase::Rows{{"only", "3"}}),
            files_.Query("select s_PropertyName, i_Order from PELMO_PropertyCommon"));
}

// Only a JSON array counts as a list: an object, a string or a number returns false and changes
// nothing.
TEST_F(OfflineServiceTest, MalformedListsChangeNothingAndOddElementsAreSkipped) {
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("kept")})));
  Json::Value object(Json::objectValue);
  object["s_HouseNO"] = "not a list";
  EXPECT_FALSE(store_.SaveRentHouses(1, object));
  EXPECT_FALSE(store_.SaveRentHouses(1, Json::Value("text")));
  EXPECT_FALSE(store_.SaveRentHouses(1, Json::Value(5)));
  // Elements that aren't objects are skipped; with none left, the call returns true and leaves the
  // rows as an empty list would.
  EXPECT_TRUE(store_.SaveRentHouses(1, List({Json::Value("x"), Json::Value(), Json::Value(1)})));
  EXPECT_EQ((std::vector<std::string>{"kept"}), HouseNumbers(1));

  // A nested array is skipped whole rather than searched for records, while the objects around it
  // are written in order.
  Json::Value nested(Json::arrayValue);
  nested.append(List({House("inner")}));
  EXPECT_TRUE(store_.SaveRentHouses(
      1, List({Json::Value("x"), House("good"), nested, Json::Value(false), House("also")})));
  EXPECT_EQ((std::vector<std::string>{"good", "also"}), HouseNumbers(1));
}

// Five thousand records in one call; ID 5000 is the last row of the empty table and holds "h4999".
TEST_F(OfflineServiceTest, ThousandsOfRecordsInOneList) {
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < 5000; ++i) list.append(House("h" + std::to_string(i)));
  ASSERT_TRUE(store_.SaveSaleHouses(9, list));
  EXPECT_EQ("5000", files_.Value("select count(*) from PELMO_SaleHouse where i_UserID=9"));
  EXPECT_EQ("h4999", files_.Value("select s_HouseNO from PELMO_SaleHouse where ID=5000"));
}

// A trigger aborts the insert of "bad", the third record: the delete and the two earlier inserts
// are undone with it, so user 1 keeps old1 and old2.
TEST_F(OfflineServiceTest, WriterFailingOnItsThirdRecordLeavesThePreviousRows) {
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("old1"), House("old2")})));
  ASSERT_TRUE(store_.SaveRentHouses(2, List({House("other")})));
  files_.Exec(
      "create trigger reject before insert on PELMO_RentHouse "
      "when new.s_HouseNO = 'bad' begin select raise(abort, 'injected'); end");
  LogCapture log;
  EXPECT_FALSE(
      store_.SaveRentHouses(1, List({House("new1"), House("new2"), House("bad"), House("new4")})));
  EXPECT_EQ((std::vector<std::string>{"old1", "old2"}), HouseNumbers(1));
  EXPECT_EQ((std::vector<std::string>{"other"}), HouseNumbers(2));
  // One error logged, as the code, the code's name with the code, then SQLite's message.
  EXPECT_EQ((std::vector<std::string>{"19:SQLITE_CONSTRAINT[19]: injected"}), log.Errors());
}

// A second connection holds an exclusive lock; every call, reads included, must fail and leave the
// file as it was.
TEST_F(OfflineServiceTest, LockedDatabaseFailsEveryOperationWithoutChangingIt) {
  ASSERT_TRUE(store_.SaveUser("u", "p", 1));
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("kept")})));
  ASSERT_TRUE(store_.SavePropertyCommon(List({Record({{"s_PropertyName", "c"}})})));
  ASSERT_TRUE(store_.SavePropertyRegion(List({Record({{"s_PropertyName", "r"}})})));
  // A short busy timeout keeps each locked call from waiting long before it gives up.
  store_.SetBusyTimeout(20);
  LogCapture log;
  {
    SqliteDb holder;
    holder.Open(files_.Path().c_str());
    // An exclusive transaction here also keeps this connection's readers out, so CheckUser,
    // ListUsers and UserSnapshot fail too.
    holder.ExecUpdate("BEGIN EXCLUSIVE");
    EXPECT_FALSE(store_.SaveRentHouses(1, List({House("new")})));
    EXPECT_FALSE(store_.SavePropertyCommon(List({Record({{"s_PropertyName", "new"}})})));
    EXPECT_FALSE(store_.SaveUser("u", "changed", 2));
    EXPECT_FALSE(store_.SaveUser("v", "p", 3));
    int userId = 0;
    bool failed = false;
    EXPECT_FALSE(store_.CheckUser("u", "p", &userId, &failed));
    EXPECT_EQ(0, userId);
    EXPECT_TRUE(failed) << "a locked database is no absent account";
    failed = false;
    // On a database error IsDataMissing answers true and sets the flag.
    EXPECT_TRUE(store_.IsDataMissing(1, &failed));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(store_.ListUsers().empty());
    EXPECT_TRUE(store_.UserSnapshot(1).empty());
    holder.ExecUpdate("ROLLBACK");
  }
  std::vector<std::string> errors = log.Errors();
  // One error per call: eight calls ran under the lock.
  ASSERT_EQ(8u, errors.size());
  for (const std::string& error : errors) EXPECT_EQ("5:SQLITE_BUSY[5]: database is locked", error);
  EXPECT_EQ((std::vector<std::string>{"kept"}), HouseNumbers(1));
  EXPECT_EQ("c", files_.Value("select s_PropertyName from PELMO_PropertyCommon"));
  int userId = 0;
  // After the rollback the same store reads and verifies again.
  EXPECT_TRUE(store_.CheckUser("u", "p", &userId));
  EXPECT_EQ((std::map<int, std::string>{{1, "1"}}), store_.ListUsers());
}

// Makes `path` unwritable even for root (the immutable flag) and undoes it.
class ReadOnlyFile {
 public:
  // Drops write permission first; if that alone denies writes, as for a non-root user, no flag is
  // needed. Otherwise it sets the immutable attribute.
  explicit ReadOnlyFile(const std::string& path) : path_(path) {
    chmod(path.c_str(), 0444);
    if (access(path.c_str(), W_OK) != 0) {
      readOnly_ = true;
      return;
    }
    SetImmutable(true);
  }
  // Clears the flag only if this object set it, then gives the owner write permission back.
  ~ReadOnlyFile() {
    if (immutable_) SetImmutable(false);
    chmod(path_.c_str(), 0644);
  }
  bool readOnly() const { return readOnly_; }

 private:
  // Reads the inode flags and toggles FS_IMMUTABLE_FL; only a successful set marks the file
  // read-only, so a filesystem without the flag leaves readOnly_ false.
  void SetImmutable(bool on) {
    int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on) immutable_ = readOnly_ = true;
    }
    close(fd);
  }

  std::string path_;
  // True once writes are refused by mode bits or by the flag.
  bool readOnly_ = false;
  // True only when the flag was set here and must be cleared on destruction.
  bool immutable_ = false;
};

// With the file read-only, writes fail with SQLITE_READONLY, while CheckUser of an already hashed
// password only reads and still verifies.
TEST_F(OfflineServiceTest, ReadOnlyFileRefusesWritesButStillAnswersChecks) {
  ASSERT_TRUE(store_.SaveUser("u", "p", 1));
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("kept")})));
  ReadOnlyFile readOnly(files_.Path());
  // Skipped when neither the mode bits nor the flag could stop writes.
  if (!readOnly.readOnly()) GTEST_SKIP() << "cannot make a file read-only here";
  LogCapture log;
  EXPECT_FALSE(store_.SaveUser("u", "changed", 1));
  EXPECT_FALSE(store_.SaveRentHouses(1, List({House("new")})));
  int userId = 0;
  EXPECT_TRUE(store_.CheckUser("u", "p", &userId));
  EXPECT_EQ(1, userId);
  std::vector<std::string> errors = log.Errors();
  // Two errors, one for each refused write.
  ASSERT_EQ(2u, errors.size());
  for (const std::string& error : errors) {
    EXPECT_EQ("8:SQLITE_READONLY[8]: attempt to write a readonly database", error);
  }
  EXPECT_EQ((std::vector<std::string>{"kept"}), HouseNumbers(1));
}

// Three hundred houses spread the rows over several pages; then every byte from offset 4096 to the
// end is overwritten with one value.
TEST_F(OfflineServiceTest, CorruptFileFailsOperationsWithoutCrashing) {
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < 300; ++i) list.append(House("h" + std::to_string(i)));
  ASSERT_TRUE(store_.SaveRentHouses(1, list));
  ASSERT_TRUE(store_.SaveUser("u", "p", 1));
  {
    // Keep page 1 (header and schema), scribble over every table page.
    FILE* file = std::fopen(files_.Path().c_str(), "r+b");
    ASSERT_NE(nullptr, file);
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 4096, SEEK_SET);
    std::vector<char> junk(static_cast<size_t>(size - 4096), '\x5a');
    std::fwrite(junk.data(), 1, junk.size(), file);
    std::fclose(file);
  }
  LogCapture log;
  int userId = 0;
  // Each call gives its failure answer rather than crashing.
  EXPECT_FALSE(store_.CheckUser("u", "p", &userId));
  EXPECT_TRUE(store_.IsDataMissing(1));
  EXPECT_FALSE(store_.SaveRentHouses(1, List({House("new")})));
  EXPECT_TRUE(store_.UserSnapshot(1).empty());
  std::vector<std::string> errors = log.Errors();
  ASSERT_FALSE(errors.empty());
  // Every logged error starts with the SQLITE_CORRUPT prefix.
  for (const std::string& error : errors) EXPECT_EQ(0u, error.find("11:SQLITE_CORRUPT[11]: "));
}

// ---- list digests ----

// A list of houses as the download hands it over: one part of column texts.
std::vector<RecordRows> HouseRows(const std::vector<std::string>& numbers) {
  std::vector<RecordRows> parts;
  parts.emplace_back(OfflineSchema::Table(OfflineTable::kRentHouse));
  for (const std::string& number : numbers) parts[0].Append(House(number));
  return parts;
}

// A digest vouches for a list only while its rows are the ones written with
// it: whatever else writes, removes or adds rows of the list, or spoils or
// removes the digest, makes the list count as changed.
TEST_F(OfflineServiceTest, AListIsUnchangedOnlyWhileItsRowsAreTheOnesWrittenWithItsDigest) {
  // Each case writes both accounts' lists with digests, confirms list 1 is unchanged, applies the
  // change, then checks both accounts and a mismatched digest and table.
  const struct {
    const char* what;
    std::function<void()> change;
    bool unchanged;
    bool otherAccountUnchanged;
  } cases[] = {
      {"nothing", [] {}, true, true},
      {"rewritten by a record writer",
       [this] { ASSERT_TRUE(store_.SaveRentHouses(1, List({House("a"), House("b"), House("c")}))); }, false, true},
      {"rewritten without a digest", [this] { ASSERT_TRUE(store_.SaveRows(1, HouseRows({"a", "b", "c"}))); }, false,
       true},
      {"a row removed", [this] { files_.Exec("delete from PELMO_RentHouse where i_UserID=1 and s_HouseNO='b'"); },
       false, true},
      {"a row added", [this] { files_.Exec("insert into PELMO_RentHouse (i_UserID, s_HouseNO) values (1, 'd')"); },
       false, true},
      {"rewritten with as many rows",
       [this] {
         // Same row count and same user, but new rows with new IDs.
         files_.Exec("delete from PELMO_RentHouse where i_UserID=1");
         files_.Exec("insert into PELMO_RentHouse (i_UserID, s_HouseNO) values (1, 'x'), (1, 'y'), (1, 'z')");
       },
       false, true},
      {"its digest removed", [this] { files_.Exec("delete from PELMO_ListDigest where i_UserID=1"); }, false, true},
      {"the digest table removed", [this] { files_.Exec("drop table PELMO_ListDigest"); }, false, false},
      {"a count that is not a number",
       [this] { files_.Exec("update PELMO_ListDigest set i_RowCount='three' where i_UserID=1"); }, false, true},
      {"the facts of other rows",
       [this] { files_.Exec("update PELMO_ListDigest set i_LastID=i_LastID+1 where i_UserID=1"); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store_.SaveRows(1, HouseRows({"a", "b", "c"}), "digest-1"));
    ASSERT_TRUE(store_.SaveRows(2, HouseRows({"e", "f"}), "digest-2"));
    ASSERT_TRUE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "digest-1"));
    c.change();
    EXPECT_EQ(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "digest-1"), c.unchanged);
    EXPECT_EQ(store_.ListUnchanged(OfflineTable::kRentHouse, 2, "digest-2"), c.otherAccountUnchanged);
    // A digest recorded for one account or table never vouches for another.
    EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "digest-2")) << "another digest";
    EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kSaleHouse, 1, "digest-1")) << "another table";
    // Whatever happened, the next write records its digest again.
    ASSERT_TRUE(store_.SaveRows(1, HouseRows({"g"}), "digest-3"));
    EXPECT_EQ((std::vector<std::string>{"g"}), HouseNumbers(1));
    // The fresh digest vouches for the new single-row list.
    EXPECT_TRUE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "digest-3"));
  }
}

// The rows of a list that are the table's last get the same IDs when they
// are written again: the store's other writers drop the digest themselves.
TEST_F(OfflineServiceTest, TheOtherWritersDropTheDigestOfTheListTheyWrite) {
  ASSERT_TRUE(store_.SaveRows(1, HouseRows({"a", "b"}), "digest"));
  const TestDatabase::Rows ids = files_.Query("select ID from PELMO_RentHouse");
  ASSERT_TRUE(store_.SaveRentHouses(1, List({House("c"), House("d")})));
  // The IDs are the same as before, so it is the dropped digest, not the rows, that makes the list
  // count as changed.
  ASSERT_EQ(ids, files_.Query("select ID from PELMO_RentHouse"));
  EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "digest"));
  ASSERT_TRUE(store_.SaveRows(1, HouseRows({"a", "b"}), "digest"));
  // SaveRows without a digest also drops the one recorded before.
  ASSERT_TRUE(store_.SaveRows(1, HouseRows({"c", "d"})));
  EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "digest"));
}

TEST_F(OfflineServiceTest, AnOptionListsDigestCoversTheWholeTable) {
  std::vector<RecordRows> parts;
  parts.emplace_back(OfflineSchema::Table(OfflineTable::kPropertyCommon));
  parts[0].Append(Record({{"s_PropertyName", "a"}}));
  // Option tables are saved as user 0, and their digest covers the whole table.
  ASSERT_TRUE(store_.SaveRows(0, parts, "options"));
  EXPECT_TRUE(store_.ListUnchanged(OfflineTable::kPropertyCommon, 0, "options"));
  // The same digest text does not vouch for the other option table.
  EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kPropertyRegion, 0, "options"));
  // A row added by hand makes the option list count as changed.
  files_.Exec("insert into PELMO_PropertyCommon (s_PropertyName) values ('b')");
  EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kPropertyCommon, 0, "options"));
  ASSERT_TRUE(store_.SaveRows(0, parts, "options"));
  // The plain option writer drops the digest it finds.
  ASSERT_TRUE(store_.SavePropertyCommon(List({Record({{"s_PropertyName", "c"}})})));
  EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kPropertyCommon, 0, "options"));
}

// A digest table of another shape (another version's, or made by hand) is
// made anew at start, and while the host runs by the first write that needs it.
TEST_F(OfflineServiceTest, ADigestTableOfAnotherShapeIsMadeAnew) {
  // A digest table without the expected columns is replaced by the first SaveRows that needs it,
  // and its old row is lost.
  files_.Exec("drop table PELMO_ListDigest");
  files_.Exec("create table PELMO_ListDigest (i_UserID INTEGER, s_TableName TEXT, s_Digest TEXT)");
  files_.Exec("insert into PELMO_ListDigest values (1, 'PELMO_RentHouse', 'old')");
  ASSERT_TRUE(store_.SaveRows(1, HouseRows({"a"}), "running"));
  EXPECT_TRUE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "running"));

  files_.Exec("drop table PELMO_ListDigest");
  // Replaced again, this time with a single column, to show that Init recreates it empty at start.
  files_.Exec("create table PELMO_ListDigest (x)");
  OfflineService restarted;
  ASSERT_TRUE(restarted.Init(files_.Path()));
  EXPECT_EQ("0", files_.Value("select count(*) from PELMO_ListDigest"));
  ASSERT_TRUE(restarted.SaveRows(1, HouseRows({"b"}), "started"));
  EXPECT_TRUE(restarted.ListUnchanged(OfflineTable::kRentHouse, 1, "started"));
}

// A digest that can be read but not replaced would vouch for rows it was not
// written with: the write fails instead, and the rows stay as they were.
TEST_F(OfflineServiceTest, ADigestThatCannotBeReplacedFailsTheWrite) {
  ASSERT_TRUE(store_.SaveRows(1, HouseRows({"a", "b"}), "before"));
  // These triggers make digest rows impossible to insert or delete, so no digest can be replaced.
  files_.Exec("create trigger keep_insert before insert on PELMO_ListDigest begin select raise(abort, 'no'); end");
  files_.Exec("create trigger keep_delete before delete on PELMO_ListDigest begin select raise(abort, 'no'); end");
  LogCapture log;
  // Both SaveRows with a new digest and the plain writer, which has to drop the digest, fail and
  // roll back their rows.
  EXPECT_FALSE(store_.SaveRows(1, HouseRows({"c"}), "after"));
  EXPECT_FALSE(store_.SaveRentHouses(1, List({House("d")})));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), HouseNumbers(1));
  // The old digest still matches the old rows, so it keeps vouching for them.
  EXPECT_TRUE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "before"));
  // One error for each failed write.
  EXPECT_EQ(2u, log.Errors().size());
}

// A failure that ends the transaction (as a full disk does) while the digest
// is recorded fails the write whole: nothing of the digest is written on its
// own, apart from the rows it was meant for.
TEST_F(OfflineServiceTest, ATransactionEndedUnderTheDigestWritesNoDigest) {
  ASSERT_TRUE(store_.SaveRows(1, HouseRows({"a", "b"}), "before"));
  ASSERT_TRUE(store_.SaveRows(2, HouseRows({"x"}), "other"));
  // Only the new rows' digest is refused, and with it the whole transaction.
  const std::string last = files_.Value("select max(ID) from PELMO_RentHouse");
  // Fires only for a digest row whose i_LastID exceeds the current maximum ID, which is the new
  // rows' digest; raise(rollback) ends the whole transaction, not just the statement.
  files_.Exec("create trigger gone before insert on PELMO_ListDigest when new.i_LastID > " + last +
              " begin select raise(rollback, 'gone'); end");
  EXPECT_FALSE(store_.SaveRows(1, HouseRows({"c", "d"}), "after"));
  // The old rows remain, the "after" digest is absent, and "before" still vouches for them.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), HouseNumbers(1));
  EXPECT_FALSE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "after"));
  EXPECT_TRUE(store_.ListUnchanged(OfflineTable::kRentHouse, 1, "before"));
}

}  // namespace
}  // namespace vantu
