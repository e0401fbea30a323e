#include "schema/OfflineSchema.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/store/OfflineService.h"
#include "testing/LogCapture.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

// What SQLite reports for each column of the offline tables, one line per
// column as "name type notnull default pk" (PRAGMA table_info; "NULL" where
// no default is declared). Written out from the table definitions every
// client relies on, independently of the CREATE TABLE texts of the store.
const char* const kUserInfo[] = {
    "ID INTEGER 1 NULL 1",
    "s_UserName VARCHAR(255) 1 NULL 0",
    "s_PassWord VARCHAR(255) 1 NULL 0",
    "i_LoginID INTEGER 1 NULL 0",
};

// Unlike PELMO_User's, this ID declares a default of 0. As an INTEGER primary key it takes the row
// id, so the default never applies (IdIsTheRowIdSoItsDefaultNeverApplies). The declared types are
// compared as written, VARCHAR lengths and DECIMAL precision included, because SQLite reports the
// declared text. Its 77 lines are the whole array that PartialDatabaseGetsOnlyItsMissingTables
// compares.
const char* const kRentHouseInfo[] = {
    "ID INTEGER 1 0 1",
    "i_UserID INTEGER 1 NULL 0",
    "s_HouseNO VARCHAR(50) 0 '' 0",
    "s_OwnerName VARCHAR(25) 0 '' 0",
    "s_OwnerPhones VARCHAR(50) 0 '' 0",
    "s_AreaName VARCHAR(255) 0 '' 0",
    "s_BuildingNO VARCHAR(50) 0 '' 0",
    "s_HouseUnit VARCHAR(50) 0 '' 0",
    "s_DoorNO VARCHAR(50) 0 '' 0",
    "s_Address VARCHAR(255) 0 '' 0",
    "s_HouseSource VARCHAR(20) 0 '' 0",
    "s_HouseUsage VARCHAR(20) 0 '' 0",
    "i_HouseFloor INTEGER 0 0 0",
    "i_HouseTotalFloor INTEGER 0 0 0",
    "i_HouseRoomNum INTEGER 0 0 0",
    "i_HouseParlourNum INTEGER 0 0 0",
    "i_HouseKitchenNum INTEGER 0 0 0",
    "i_HouseToiletNum INTEGER 0 0 0",
    "s_HouseDirection VARCHAR(20) 0 '' 0",
    "s_HouseDecoration VARCHAR(20) 0 '' 0",
    "s_HouseSupport VARCHAR(255) 0 '' 0",
    "d_HouseArea DECIMAL(18,2) 0 0 0",
    "d_HouseRentArea DECIMAL(18,2) 0 0 0",
    "d_Price DECIMAL(18,2) 0 0 0",
    "s_PriceUnit VARCHAR(20) 0 '' 0",
    "d_LowPrice DECIMAL(18,2) 0 0 0",
    "s_LowPriceUnit VARCHAR(20) 0 '' 0",
    "s_StartRentDate VARCHAR(10) 0 '' 0",
    "i_LowRentMonths INTEGER 0 0 0",
    "s_PayType VARCHAR(20) 0 '' 0",
    "s_EntrustDate VARCHAR(10) 0 '' 0",
    "s_EntrustNO VARCHAR(25) 0 '' 0",
    "s_EntrustProperty VARCHAR(25) 0 '' 0",
    "s_EntrustEndDate VARCHAR(10) 0 '' 0",
    "s_HouseLevel VARCHAR(20) 0 '' 0",
    "s_KeyUser VARCHAR(255) 0 '' 0",
    "s_Memo VARCHAR(500) 0 '' 0",
    "s_HouseStruct VARCHAR(20) 0 '' 0",
    "s_BuildingType VARCHAR(20) 0 '' 0",
    "i_ElevatorNum INTEGER 0 0 0",
    "i_FamilyNum INTEGER 0 0 0",
    "s_BuildTime VARCHAR(32) 0 '' 0",
    "s_PropMngCorp VARCHAR(128) 0 '' 0",
    "s_PropMngFee VARCHAR(16) 0 '' 0",
    "s_PropMngFeeUnit VARCHAR(16) 0 '' 0",
    "s_WaterFee VARCHAR(10) 0 '' 0",
    "s_WaterFeeUnit VARCHAR(10) 0 '' 0",
    "s_ElectricityrFee VARCHAR(10) 0 '' 0",
    "s_ElectricityFeeUnit VARCHAR(10) 0 '' 0",
    "s_ParkFee VARCHAR(10) 0 '' 0",
    "s_ParkFeeUnit VARCHAR(10) 0 '' 0",
    "s_PostionX VARCHAR(32) 0 '' 0",
    "s_PostionY VARCHAR(32) 0 '' 0",
    "s_BusStation VARCHAR(100) 0 '' 0",
    "s_BusNO VARCHAR(100) 0 '' 0",
    "s_MetroStation VARCHAR(100) 0 '' 0",
    "s_MetroNO VARCHAR(100) 0 '' 0",
    "b_IsForSale SMALLINT 0 0 0",
    "b_IsRegCom SMALLINT 0 0 0",
    "b_IsPublic SMALLINT 0 1 0",
    "s_HouseKind VARCHAR(200) 0 '' 0",
    "s_House_Owner VARCHAR(255) 0 '' 0",
    "s_House_OwnDept VARCHAR(255) 0 '' 0",
    "s_House_Recorder VARCHAR(255) 0 '' 0",
    "i_House_AccessFlag INTEGER 0 0 0",
    "i_House_Flag INTEGER 0 0 0",
    "s_AddTime VARCHAR(19) 0 '' 0",
    "s_Company VARCHAR(255) 0 '' 0",
    "s_RevisitTime VARCHAR(50) 0 '' 0",
    "s_LastVisitTime VARCHAR(19) 0 '' 0",
    "b_IsBugHouse SMALLINT 0 0 0",
    "s_GasFee VARCHAR(10) 0 '' 0",
    "s_GasFeeUnit VARCHAR(10) 0 '' 0",
    "s_RegionName VARCHAR(255) 0 '' 0",
    "s_ExclusiveOwner VARCHAR(255) 0 '' 0",
    "b_IsBorrowKey SMALLINT 0 0 0",
    "s_KeyAddress VARCHAR(255) 0 '' 0",
};

// Names are compared byte for byte and in order, so this list and kSaleCustomerInfo cannot share
// lines wherever the spellings or positions differ. Here b_IsShare is INTEGER with default 1,
// while b_IsPublic is SMALLINT.
const char* const kRentCustomerInfo[] = {
    "ID INTEGER 1 0 1",
    "i_UserID INTEGER 1 NULL 0",
    "s_CustomerNO VARCHAR(50) 0 '' 0",
    "s_Name VARCHAR(25) 0 '' 0",
    "s_Sex VARCHAR(5) 0 '' 0",
    "s_Usercard VARCHAR(24) 0 '' 0",
    "s_Address VARCHAR(255) 0 '' 0",
    "s_Phone VARCHAR(255) 0 '' 0",
    "i_Needprice_Down INTEGER 0 0 0",
    "i_Needprice_Up INTEGER 0 0 0",
    "s_PriceUnit VARCHAR(25) 0 '' 0",
    "i_HouseArea_Down INTEGER 0 0 0",
    "i_HouseArea_Up INTEGER 0 0 0",
    "i_HouseType_Down INTEGER 0 0 0",
    "i_HouseType_Up INTEGER 0 0 0",
    "i_HouseAge_Down INTEGER 0 0 0",
    "i_HouseAge_Up INTEGER 0 0 0",
    "s_Direction VARCHAR(255) 0 '' 0",
    "i_Floor_Down INTEGER 0 0 0",
    "i_Floor_Up INTEGER 0 0 0",
    "s_HouseCategory VARCHAR(255) 0 '' 0",
    "s_HouseUse VARCHAR(255) 0 '' 0",
    "s_HouseSupport VARCHAR(255) 0 '' 0",
    "s_HouseDecoration VARCHAR(255) 0 '' 0",
    "s_HouseAddress VARCHAR(255) 0 '' 0",
    "s_Industry VARCHAR(25) 0 '' 0",
    "i_Deadline INTEGER 0 0 0",
    "b_IsShare INTEGER 0 1 0",
    "s_Customer_Level VARCHAR(25) 0 '' 0",
    "s_Customer_Source VARCHAR(25) 0 '' 0",
    "s_Rent_Reason VARCHAR(255) 0 '' 0",
    "s_Memo VARCHAR(500) 0 '' 0",
    "b_IsPublic SMALLINT 0 1 0",
    "s_Customer_Owner VARCHAR(255) 0 '' 0",
    "s_Customer_OwnDept VARCHAR(255) 0 '' 0",
    "s_Customer_Recorder VARCHAR(255) 0 '' 0",
    "i_Customer_AccessFlag INTEGER 0 0 0",
    "i_Customer_Flag INTEGER 0 0 0",
    "s_AddTime VARCHAR(19) 0 '' 0",
    "s_Company VARCHAR(255) 0 '' 0",
    "s_Revisit_Time VARCHAR(19) 0 '' 0",
    "s_LastVisitTime VARCHAR(19) 0 '' 0",
    "s_ExpectAreas VARCHAR(255) 0 '' 0",
    "s_RentBeginTime VARCHAR(19) 0 '' 0",
    "s_NeedKind VARCHAR(20) 0 '' 0",
};

// The same leading columns as kRentHouseInfo up to d_HouseArea, then the sale columns;
// s_CredentialType comes last. Because lines are compared by position, a column inserted anywhere
// shifts every later line and fails the test.
const char* const kSaleHouseInfo[] = {
    "ID INTEGER 1 0 1",
    "i_UserID INTEGER 1 NULL 0",
    "s_HouseNO VARCHAR(50) 0 '' 0",
    "s_OwnerName VARCHAR(25) 0 '' 0",
    "s_OwnerPhones VARCHAR(50) 0 '' 0",
    "s_AreaName VARCHAR(255) 0 '' 0",
    "s_BuildingNO VARCHAR(50) 0 '' 0",
    "s_HouseUnit VARCHAR(50) 0 '' 0",
    "s_DoorNO VARCHAR(50) 0 '' 0",
    "s_Address VARCHAR(255) 0 '' 0",
    "s_HouseSource VARCHAR(20) 0 '' 0",
    "s_HouseUsage VARCHAR(20) 0 '' 0",
    "i_HouseFloor INTEGER 0 0 0",
    "i_HouseTotalFloor INTEGER 0 0 0",
    "i_HouseRoomNum INTEGER 0 0 0",
    "i_HouseParlourNum INTEGER 0 0 0",
    "i_HouseKitchenNum INTEGER 0 0 0",
    "i_HouseToiletNum INTEGER 0 0 0",
    "s_HouseDirection VARCHAR(20) 0 '' 0",
    "s_HouseDecoration VARCHAR(20) 0 '' 0",
    "s_HouseSupport VARCHAR(255) 0 '' 0",
    "d_HouseArea DECIMAL(18,2) 0 0 0",
    "b_IsRegCom SMALLINT 0 0 0",
    "b_IsOverFiveYears SMALLINT 0 0 0",
    "b_IsBigProperty SMALLINT 0 0 0",
    "s_PropertyType VARCHAR(255) 0 '' 0",
    "i_PropertyLmt INTEGER 0 0 0",
    "d_Price DECIMAL(18,2) 0 0 0",
    "s_PriceUnit VARCHAR(20) 0 '' 0",
    "d_LowPrice DECIMAL(18,2) 0 0 0",
    "s_LowPriceUnit VARCHAR(20) 0 '' 0",
    "s_PayType VARCHAR(20) 0 '' 0",
    "s_VacateDate VARCHAR(10) 0 '' 0",
    "s_EntrustDate VARCHAR(10) 0 '' 0",
    "s_EntrustNO VARCHAR(25) 0 '' 0",
    "s_EntrustProperty VARCHAR(25) 0 '' 0",
    "s_EntrustEndDate VARCHAR(10) 0 '' 0",
    "s_HouseLevel VARCHAR(20) 0 '' 0",
    "s_KeyUser VARCHAR(255) 0 '' 0",
    "b_IsForRent SMALLINT 0 0 0",
    "s_Memo VARCHAR(500) 0 '' 0",
    "s_HouseStruct VARCHAR(20) 0 '' 0",
    "s_BuildingType VARCHAR(20) 0 '' 0",
    "i_ElevatorNum INTEGER 0 0 0",
    "i_FamilyNum INTEGER 0 0 0",
    "s_BuildTime VARCHAR(32) 0 '' 0",
    "s_PropMngCorp VARCHAR(128) 0 '' 0",
    "s_PropMngFee VARCHAR(16) 0 '' 0",
    "s_PropMngFeeUnit VARCHAR(16) 0 '' 0",
    "s_WaterFee VARCHAR(10) 0 '' 0",
    "s_WaterFeeUnit VARCHAR(10) 0 '' 0",
    "s_ElectricityrFee VARCHAR(10) 0 '' 0",
    "s_ElectricityFeeUnit VARCHAR(10) 0 '' 0",
    "s_ParkFee VARCHAR(10) 0 '' 0",
    "s_ParkFeeUnit VARCHAR(10) 0 '' 0",
    "s_BusStation VARCHAR(100) 0 '' 0",
    "s_BusNO VARCHAR(100) 0 '' 0",
    "s_MetroStation VARCHAR(100) 0 '' 0",
    "s_MetroNO VARCHAR(100) 0 '' 0",
    "b_IsPublic SMALLINT 0 1 0",
    "s_HouseKind VARCHAR(200) 0 '' 0",
    "s_House_Owner VARCHAR(255) 0 '' 0",
    "s_House_OwnDept VARCHAR(255) 0 '' 0",
    "s_House_Recorder VARCHAR(255) 0 '' 0",
    "i_House_AccessFlag INTEGER 0 0 0",
    "i_House_Flag INTEGER 0 0 0",
    "s_AddTime VARCHAR(19) 0 '' 0",
    "s_Company VARCHAR(255) 0 '' 0",
    "s_RevisitTime VARCHAR(50) 0 '' 0",
    "s_LastVisitTime VARCHAR(19) 0 '' 0",
    "b_IsBugHouse SMALLINT 0 0 0",
    "s_GasFee VARCHAR(10) 0 '' 0",
    "s_GasFeeUnit VARCHAR(10) 0 '' 0",
    "s_RegionName VARCHAR(255) 0 '' 0",
    "s_ExclusiveOwner VARCHAR(255) 0 '' 0",
    "b_IsBorrowKey SMALLINT 0 0 0",
    "s_KeyAddress VARCHAR(255) 0 '' 0",
    "s_CredentialType VARCHAR(50) 0 '' 0",
};

// Spellings stand as the table definition has them: i_NeedPrice_Down here but i_Needprice_Down in
// the rent list, and i_Property_UP. SQLite treats column names without regard to case, but this
// comparison does not.
const char* const kSaleCustomerInfo[] = {
    "ID INTEGER 1 0 1",
    "i_UserID INTEGER 1 NULL 0",
    "s_CustomerNO VARCHAR(50) 0 '' 0",
    "s_Name VARCHAR(25) 0 '' 0",
    "s_Sex VARCHAR(5) 0 '' 0",
    "s_Usercard VARCHAR(24) 0 '' 0",
    "s_Address VARCHAR(255) 0 '' 0",
    "s_Phone VARCHAR(255) 0 '' 0",
    "s_Industry VARCHAR(25) 0 '' 0",
    "s_Customer_Level VARCHAR(25) 0 '' 0",
    "s_Customer_Source VARCHAR(25) 0 '' 0",
    "i_NeedPrice_Down INTEGER 0 0 0",
    "i_NeedPrice_Up INTEGER 0 0 0",
    "s_PriceUnit VARCHAR(25) 0 '' 0",
    "i_HouseArea_Down INTEGER 0 0 0",
    "i_HouseArea_Up INTEGER 0 0 0",
    "i_HouseType_Down INTEGER 0 0 0",
    "i_HouseType_Up INTEGER 0 0 0",
    "i_HouseAge_Down INTEGER 0 0 0",
    "i_HouseAge_Up INTEGER 0 0 0",
    "i_Floor_Down INTEGER 0 0 0",
    "i_Floor_Up INTEGER 0 0 0",
    "s_Direction VARCHAR(255) 0 '' 0",
    "s_PropertyType VARCHAR(255) 0 '' 0",
    "i_Property_Down INTEGER 0 0 0",
    "i_Property_UP INTEGER 0 0 0",
    "s_HouseUse VARCHAR(255) 0 '' 0",
    "s_HouseSupport VARCHAR(255) 0 '' 0",
    "s_HouseAddress VARCHAR(255) 0 '' 0",
    "b_IsLoan SMALLINT 0 0 0",
    "s_Sale_Reason VARCHAR(255) 0 '' 0",
    "s_Memo VARCHAR(500) 0 '' 0",
    "b_IsPublic SMALLINT 0 1 0",
    "s_Customer_Owner VARCHAR(255) 0 '' 0",
    "s_Customer_OwnDept VARCHAR(255) 0 '' 0",
    "s_Customer_Recorder VARCHAR(255) 0 '' 0",
    "i_Customer_AccessFlag INTEGER 0 0 0",
    "i_Customer_Flag INTEGER 0 0 0",
    "s_AddTime VARCHAR(19) 0 '' 0",
    "s_Company VARCHAR(255) 0 '' 0",
    "s_Revisit_Time VARCHAR(19) 0 '' 0",
    "s_LastVisitTime VARCHAR(19) 0 '' 0",
    "s_ExpectAreas VARCHAR(255) 0 '' 0",
    "s_NeedKind VARCHAR(20) 0 '' 0",
    "s_HouseDecoration VARCHAR(255) 0 '' 0",
};

// An option table, stored whole rather than per account. It has no i_UserID and so no foreign key,
// and every column is NOT NULL with a default.
const char* const kPropertyCommonInfo[] = {
    "ID INTEGER 1 0 1",      "s_PropertyName VARCHAR(255) 1 '' 0", "s_ItemCode VARCHAR(255) 1 '' 0",
    "i_Order INTEGER 1 0 0", "b_IsDefault SMALLINT 1 0 0",
};

// The second option table: like PELMO_PropertyCommon, every column is NOT NULL with a default and
// none refers to an account.
const char* const kPropertyRegionInfo[] = {
    "ID INTEGER 1 0 1",
    "s_PropertyName VARCHAR(255) 1 '' 0",
    "s_AsistCode VARCHAR(255) 1 '' 0",
    "s_AsisFullCode VARCHAR(255) 1 '' 0",
    "s_ItemCode VARCHAR(255) 1 '' 0",
    "i_MinValue INTEGER 1 0 0",
    "i_MaxValue INTEGER 1 0 0",
    "i_Order INTEGER 1 0 0",
    "b_IsDefault SMALLINT 1 0 0",
};

// One offline table as the tests expect it: its name, its column lines, how many there are, and
// whether its rows belong to an account.
struct ExpectedTable {
  const char* name;
  const char* const* columns;
  size_t count;
  // True means the table must have exactly one foreign key, i_UserID onto PELMO_User(ID); false
  // means it must have none.
  bool perUser;
};

// The count comes from the array's size, so adding a line needs no other edit. This works only on
// a true array, never on a pointer.
#define TABLE(name, info, perUser) \
  { name, info, sizeof(info) / sizeof(info[0]), perUser }
// The order here is the order the tables must be created in, after any that the file already
// holds.
const ExpectedTable kExpected[] = {
    TABLE("PELMO_User", kUserInfo, false),
    TABLE("PELMO_RentHouse", kRentHouseInfo, true),
    TABLE("PELMO_RentCustomer", kRentCustomerInfo, true),
    TABLE("PELMO_SaleHouse", kSaleHouseInfo, true),
    TABLE("PELMO_SaleCustomer", kSaleCustomerInfo, true),
    TABLE("PELMO_PropertyCommon", kPropertyCommonInfo, false),
    TABLE("PELMO_PropertyRegion", kPropertyRegionInfo, false),
};
#undef TABLE

// Rows come back as text, so the pk and notnull flags read "0" or "1". A table that does not exist
// gives an empty vector, because table_info then returns no rows.
std::vector<std::string> ColumnsOf(const TestDatabase& files, const std::string& table) {
  std::vector<std::string> lines;
  for (const auto& row : files.Query("PRAGMA table_info(" + table + ")")) {
    // cid, name, type, notnull, dflt_value, pk
    lines.push_back(row[1] + " " + row[2] + " " + row[3] + " " + row[4] + " " + row[5]);
  }
  return lines;
}

// Ordering by rowid lists the sqlite_master entries in the order they were added, which these
// tests take as creation order.
std::vector<std::string> TableNames(const TestDatabase& files) {
  std::vector<std::string> names;
  for (const auto& row : files.Query("select name from sqlite_master where type='table' "
                                     "order by rowid")) {
    names.push_back(row[0]);
  }
  return names;
}

// Each test gets its own TestDatabase file and a store that has not been initialised yet.
class OfflineSchemaTest : public ::testing::Test {
 protected:
  TestDatabase files_;
  OfflineService store_;
};

// Init must create the file, the seven offline tables, and the host's two tables after them, and
// nothing else.
TEST_F(OfflineSchemaTest, FreshFileGetsTheSevenTablesAsDeclared) {
  ASSERT_FALSE(std::filesystem::exists(files_.Path()));
  ASSERT_TRUE(store_.Init(files_.Path()));
  ASSERT_TRUE(std::filesystem::exists(files_.Path()));

  std::vector<std::string> order;
  for (const ExpectedTable& table : kExpected) order.push_back(table.name);
  order.push_back("HOST_AccountDownload");  // the host's own, never handed out
  // Then the host's own record of what the lists were written from, which
  // terminals never receive (ListDigestTable).
  order.push_back("PELMO_ListDigest");
  EXPECT_EQ(order, TableNames(files_)) << "tables missing or created out of order";
  // i_UserID is this table's primary key, so it holds at most one row per account.
  EXPECT_EQ((std::vector<std::string>{"i_UserID INTEGER 1 NULL 1", "i_LoginID INTEGER 1 NULL 0",
                                      "i_LastDownload INTEGER 1 NULL 0"}),
            ColumnsOf(files_, "HOST_AccountDownload"));

  for (const ExpectedTable& table : kExpected) {
    SCOPED_TRACE(table.name);
    std::vector<std::string> expected(table.columns, table.columns + table.count);
    EXPECT_EQ(expected, ColumnsOf(files_, table.name));
    // Each row of foreign_key_list describes one column of one foreign key; a single-column key
    // gives exactly one row.
    TestDatabase::Rows keys =
        files_.Query(std::string("PRAGMA foreign_key_list(") + table.name + ")");
    // The four account tables must refer to the user table through i_UserID and its ID column.
    if (table.perUser) {
      ASSERT_EQ(1u, keys.size());
      // id, seq, table, from, to
      EXPECT_EQ("PELMO_User", keys[0][2]);
      EXPECT_EQ("i_UserID", keys[0][3]);
      EXPECT_EQ("ID", keys[0][4]);
    } else {
      // PELMO_User and both option tables must not refer to any other table.
      EXPECT_TRUE(keys.empty());
    }
  }
  // Besides the tables, only the account indexes of the four per-user tables.
  EXPECT_EQ((TestDatabase::Rows{{"PELMO_RentHouse_UserID"},
                                {"PELMO_RentCustomer_UserID"},
                                {"PELMO_SaleHouse_UserID"},
                                {"PELMO_SaleCustomer_UserID"}}),
            files_.Query("select name from sqlite_master where type='index' and sql is not null order by rowid"));
}

// Two inserts that give no ID get 1 and 2 from the row id, not the declared default of 0. The
// second check shows that rowid and ID are the same value.
TEST_F(OfflineSchemaTest, IdIsTheRowIdSoItsDefaultNeverApplies) {
  ASSERT_TRUE(store_.Init(files_.Path()));
  files_.Exec("insert into PELMO_PropertyCommon (s_PropertyName) values ('a')");
  files_.Exec("insert into PELMO_PropertyCommon (s_PropertyName) values ('b')");
  EXPECT_EQ("1", files_.Value("select ID from PELMO_PropertyCommon where s_PropertyName='a'"));
  EXPECT_EQ("2", files_.Value("select rowid from PELMO_PropertyCommon where ID=2"));
}

// A second store opening the same complete file must leave every schema entry, SQL text included,
// as it found it, and must keep the stored rows.
TEST_F(OfflineSchemaTest, SecondInitCreatesNothingAndKeepsRows) {
  ASSERT_TRUE(store_.Init(files_.Path()));
  files_.Exec("insert into PELMO_User (s_UserName, s_PassWord, i_LoginID) values ('u', 'p', 3)");
  // A snapshot of every table and index with its defining SQL, for comparison after the second
  // Init.
  TestDatabase::Rows before = files_.Query("select type, name, sql from sqlite_master");
  OfflineService again;
  ASSERT_TRUE(again.Init(files_.Path()));
  EXPECT_EQ(before, files_.Query("select type, name, sql from sqlite_master"));
  EXPECT_EQ("u", files_.Value("select s_UserName from PELMO_User"));
}

// The file already holds two of the tables, with columns of their own and a row; Init must add
// only the missing ones.
TEST_F(OfflineSchemaTest, PartialDatabaseGetsOnlyItsMissingTables) {
  files_.Exec("create table PELMO_User (other TEXT); create table PELMO_SaleHouse (x, y)");
  files_.Exec("insert into PELMO_User values ('kept')");
  ASSERT_TRUE(store_.Init(files_.Path()));
  // Existing tables keep their places at the front; the missing ones follow in kExpected order
  // with PELMO_SaleHouse skipped, then the host's two tables.
  EXPECT_EQ((std::vector<std::string>{"PELMO_User", "PELMO_SaleHouse", "PELMO_RentHouse",
                                      "PELMO_RentCustomer", "PELMO_SaleCustomer",
                                      "PELMO_PropertyCommon", "PELMO_PropertyRegion", "HOST_AccountDownload",
                                      "PELMO_ListDigest"}),
            TableNames(files_));
  // An existing offline table is kept as it stands, wrong columns and rows included. It is not
  // remade the way ListDigestTable::Create remakes a PELMO_ListDigest table that has other
  // columns.
  EXPECT_EQ("CREATE TABLE PELMO_User (other TEXT)",
            files_.Value("select sql from sqlite_master where name='PELMO_User'"));
  EXPECT_EQ("kept", files_.Value("select other from PELMO_User"));
  // 77 is the whole of kRentHouseInfo, so a table created beside foreign ones still gets every
  // declared column.
  EXPECT_EQ(std::vector<std::string>(kRentHouseInfo, kRentHouseInfo + 77),
            ColumnsOf(files_, "PELMO_RentHouse"));
}

// Folder names are the file system's bytes (UTF-8 here): SQLite gets the
// path as it is, whatever the bytes are.
TEST_F(OfflineSchemaTest, PathIsOpenedAsItIs) {
  const std::string folders[] = {
      files_.Folder() + "/\xe6\x95\xb0\xe6\x8d\xae \xc3\xa9t\xc3\xa9/",  // "数据 été"
      files_.Folder() + "/\xff\xfe/",                                  // no text in any encoding
  };
  // For each folder, the store must open, write and read the database at the exact path, and the
  // folder must end up holding that one file.
  for (const std::string& folder : folders) {
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    OfflineService store;
    ASSERT_TRUE(store.Init(folder + "pelmo_offline.db"));
    // DatabasePath gives back the path as it was passed, byte for byte.
    EXPECT_EQ(folder + "pelmo_offline.db", store.DatabasePath());
    // A full round trip, saving an account and then checking its password, shows that the file at
    // that path is the one in use.
    ASSERT_TRUE(store.SaveUser("alice", "secret", 7));
    int userId = 0;
    EXPECT_TRUE(store.CheckUser("alice", "secret", &userId));
    std::vector<std::string> names;
    // Only the database file may be listed: no journal or other side file may stay in the folder
    // after these calls.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    EXPECT_EQ((std::vector<std::string>{"pelmo_offline.db"}), names);
  }
}

// With an empty path Init fails and later operations fail too. Nothing is written into the test
// folder, and at least one error is logged.
TEST_F(OfflineSchemaTest, EmptyPathFailsEveryOperation) {
  LogCapture log;
  EXPECT_FALSE(store_.Init(""));
  EXPECT_FALSE(store_.SaveUser("u", "p", 1));
  EXPECT_TRUE(std::filesystem::is_empty(files_.Folder()));
  EXPECT_FALSE(log.Errors().empty());
}

// A text file where a database should be: Init must fail and log exactly one error. 26 is SQLite's
// result code for a file that is not a database.
TEST_F(OfflineSchemaTest, NotADatabaseFailsWithTheLoggedCode) {
  {
    FILE* file = std::fopen(files_.Path().c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs("this is not a database, just some text that is long enough to matter\n", file);
    std::fclose(file);
  }
  LogCapture log;
  EXPECT_FALSE(store_.Init(files_.Path()));
  ASSERT_EQ(1u, log.Errors().size());
  // The whole logged line is compared, so the result code, its name and SQLite's message must all
  // appear in this form.
  EXPECT_EQ("26:UNKNOWN_ERROR[26]: file is not a database", log.Errors()[0]);
}

}  // namespace
}  // namespace vantu
