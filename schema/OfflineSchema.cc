/*
 * Builds the seven offline table descriptions once from static column lists and hands them out by
 * position. Declaration lists give each column's SQL text. The per-user house and customer tables
 * take their column order from a separate name list and look up each name in the declaration list
 * of their kind. The user and property tables use the order of their own declaration list.
 * FinishTable turns a filled column list into the CREATE, INSERT and column-list strings. Tables
 * keeps the result in a function-local static and Table indexes it by enum value, so BuildTables
 * must push the tables in enum order.
 */
#include "schema/OfflineSchema.h"

namespace vantu {

namespace {

// A column name paired with its CREATE TABLE text; kCustomerMemberRenames reuses the pair with the
// second field holding a record member name instead of SQL.
struct Declaration {
  const char* name;
  const char* declaration;
};

// Declarations shared by the tables of one kind: a column that two tables
// have is declared the same in both.
const Declaration kUserDeclarations[] = {
    {"ID", "INTEGER not null"},
    {"s_UserName", "VARCHAR(255) not null"},
    {"s_PassWord", "VARCHAR(255) not null"},
    {"i_LoginID", "INTEGER not null"},
};

// Shared by PELMO_RentHouse and PELMO_SaleHouse, so it holds the columns of both. Some are used by
// only one table: s_StartRentDate appears only in the rent order, and b_IsOverFiveYears only in
// the sale order. Entries no order list names are never looked up.
const Declaration kHouseDeclarations[] = {
    {"ID", "INTEGER not null default (0)"},
    {"i_UserID", "INTEGER not null"},
    {"s_HouseNO", "VARCHAR(50) default ''"},
    {"s_OwnerName", "VARCHAR(25) default ''"},
    {"s_OwnerPhones", "VARCHAR(50) default ''"},
    {"s_AreaName", "VARCHAR(255) default ''"},
    {"s_BuildingNO", "VARCHAR(50) default ''"},
    {"s_HouseUnit", "VARCHAR(50) default ''"},
    {"s_DoorNO", "VARCHAR(50) default ''"},
    {"s_Address", "VARCHAR(255) default ''"},
    {"s_HouseSource", "VARCHAR(20) default ''"},
    {"s_HouseUsage", "VARCHAR(20) default ''"},
    {"i_HouseFloor", "INTEGER default (0)"},
    {"i_HouseTotalFloor", "INTEGER default (0)"},
    {"i_HouseRoomNum", "INTEGER default (0)"},
    {"i_HouseParlourNum", "INTEGER default (0)"},
    {"i_HouseKitchenNum", "INTEGER default (0)"},
    {"i_HouseToiletNum", "INTEGER default (0)"},
    {"s_HouseDirection", "VARCHAR(20) default ''"},
    {"s_HouseDecoration", "VARCHAR(20) default ''"},
    {"s_HouseSupport", "VARCHAR(255) default ''"},
    {"d_HouseArea", "DECIMAL(18,2) default (0)"},
    {"d_HouseRentArea", "DECIMAL(18,2) default (0)"},
    {"d_Price", "DECIMAL(18,2) default (0)"},
    {"s_PriceUnit", "VARCHAR(20) default ''"},
    {"d_LowPrice", "DECIMAL(18,2) default (0)"},
    {"s_LowPriceUnit", "VARCHAR(20) default ''"},
    {"s_StartRentDate", "VARCHAR(10) default ''"},
    {"i_LowRentMonths", "INTEGER default (0)"},
    {"s_PayType", "VARCHAR(20) default ''"},
    {"s_EntrustDate", "VARCHAR(10) default ''"},
    {"s_EntrustNO", "VARCHAR(25) default ''"},
    {"s_EntrustProperty", "VARCHAR(25) default ''"},
    {"s_EntrustEndDate", "VARCHAR(10) default ''"},
    {"s_HouseLevel", "VARCHAR(20) default ''"},
    {"s_KeyUser", "VARCHAR(255) default ''"},
    {"s_Memo", "VARCHAR(500) default ''"},
    {"s_HouseStruct", "VARCHAR(20) default ''"},
    {"s_BuildingType", "VARCHAR(20) default ''"},
    {"i_ElevatorNum", "INTEGER default (0)"},
    {"i_FamilyNum", "INTEGER default (0)"},
    {"s_BuildTime", "VARCHAR(32) default ''"},
    {"s_PropMngCorp", "VARCHAR(128) default ''"},
    {"s_PropMngFee", "VARCHAR(16) default ''"},
    {"s_PropMngFeeUnit", "VARCHAR(16) default ''"},
    {"s_WaterFee", "VARCHAR(10) default ''"},
    {"s_WaterFeeUnit", "VARCHAR(10) default ''"},
    {"s_ElectricityrFee", "VARCHAR(10) default ''"},
    {"s_ElectricityFeeUnit", "VARCHAR(10) default ''"},
    {"s_ParkFee", "VARCHAR(10) default ''"},
    {"s_ParkFeeUnit", "VARCHAR(10) default ''"},
    {"s_PostionX", "VARCHAR(32) default ''"},
    {"s_PostionY", "VARCHAR(32) default ''"},
    {"s_BusStation", "VARCHAR(100) default ''"},
    {"s_BusNO", "VARCHAR(100) default ''"},
    {"s_MetroStation", "VARCHAR(100) default ''"},
    {"s_MetroNO", "VARCHAR(100) default ''"},
    {"b_IsForSale", "SMALLINT default (0)"},
    {"b_IsRegCom", "SMALLINT default (0)"},
    {"b_IsPublic", "SMALLINT default (1)"},
    {"s_HouseKind", "VARCHAR(200) default ''"},
    {"s_House_Owner", "VARCHAR(255) default ''"},
    {"s_House_OwnDept", "VARCHAR(255) default ''"},
    {"s_House_Recorder", "VARCHAR(255) default ''"},
    {"i_House_AccessFlag", "INTEGER default (0)"},
    {"i_House_Flag", "INTEGER default (0)"},
    {"s_AddTime", "VARCHAR(19) default ''"},
    {"s_Company", "VARCHAR(255) default ''"},
    {"s_RevisitTime", "VARCHAR(50) default ''"},
    {"s_LastVisitTime", "VARCHAR(19) default ''"},
    {"b_IsBugHouse", "SMALLINT default (0)"},
    {"s_GasFee", "VARCHAR(10) default ''"},
    {"s_GasFeeUnit", "VARCHAR(10) default ''"},
    {"s_RegionName", "VARCHAR(255) default ''"},
    {"s_ExclusiveOwner", "VARCHAR(255) default ''"},
    {"b_IsBorrowKey", "SMALLINT default (0)"},
    {"s_KeyAddress", "VARCHAR(255) default ''"},
    {"b_IsOverFiveYears", "SMALLINT default (0)"},
    {"b_IsBigProperty", "SMALLINT default (0)"},
    {"s_PropertyType", "VARCHAR(255) default ''"},
    {"i_PropertyLmt", "INTEGER default (0)"},
    {"s_VacateDate", "VARCHAR(10) default ''"},
    {"b_IsForRent", "SMALLINT default (0)"},
    {"s_CredentialType", "VARCHAR(50) default ''"},
};

// Shared by both customer tables. The rent order uses i_Needprice_Down/_Up and the sale order uses
// i_NeedPrice_Down/_Up, so both spellings are declared as distinct columns; s_Rent_Reason and
// s_Sale_Reason likewise serve one table each.
const Declaration kCustomerDeclarations[] = {
    {"ID", "INTEGER not null default (0)"},
    {"i_UserID", "INTEGER not null"},
    {"s_CustomerNO", "VARCHAR(50) default ''"},
    {"s_Name", "VARCHAR(25) default ''"},
    {"s_Sex", "VARCHAR(5) default ''"},
    {"s_Usercard", "VARCHAR(24) default ''"},
    {"s_Address", "VARCHAR(255) default ''"},
    {"s_Phone", "VARCHAR(255) default ''"},
    {"i_Needprice_Down", "INTEGER default (0)"},
    {"i_Needprice_Up", "INTEGER default (0)"},
    {"i_NeedPrice_Down", "INTEGER default (0)"},
    {"i_NeedPrice_Up", "INTEGER default (0)"},
    {"s_PriceUnit", "VARCHAR(25) default ''"},
    {"i_HouseArea_Down", "INTEGER default (0)"},
    {"i_HouseArea_Up", "INTEGER default (0)"},
    {"i_HouseType_Down", "INTEGER default (0)"},
    {"i_HouseType_Up", "INTEGER default (0)"},
    {"i_HouseAge_Down", "INTEGER default (0)"},
    {"i_HouseAge_Up", "INTEGER default (0)"},
    {"s_Direction", "VARCHAR(255) default ''"},
    {"i_Floor_Down", "INTEGER default (0)"},
    {"i_Floor_Up", "INTEGER default (0)"},
    {"s_HouseCategory", "VARCHAR(255) default ''"},
    {"s_HouseUse", "VARCHAR(255) default ''"},
    {"s_HouseSupport", "VARCHAR(255) default ''"},
    {"s_HouseDecoration", "VARCHAR(255) default ''"},
    {"s_HouseAddress", "VARCHAR(255) default ''"},
    {"s_Industry", "VARCHAR(25) default ''"},
    {"i_Deadline", "INTEGER default (0)"},
    {"b_IsShare", "INTEGER default (1)"},
    {"s_Customer_Level", "VARCHAR(25) default ''"},
    {"s_Customer_Source", "VARCHAR(25) default ''"},
    {"s_Rent_Reason", "VARCHAR(255) default ''"},
    {"s_Sale_Reason", "VARCHAR(255) default ''"},
    {"s_Memo", "VARCHAR(500) default ''"},
    {"b_IsPublic", "SMALLINT default (1)"},
    {"b_IsLoan", "SMALLINT default (0)"},
    {"s_PropertyType", "VARCHAR(255) default ''"},
    {"i_Property_Down", "INTEGER default (0)"},
    {"i_Property_UP", "INTEGER default (0)"},
    {"s_Customer_Owner", "VARCHAR(255) default ''"},
    {"s_Customer_OwnDept", "VARCHAR(255) default ''"},
    {"s_Customer_Recorder", "VARCHAR(255) default ''"},
    {"i_Customer_AccessFlag", "INTEGER default (0)"},
    {"i_Customer_Flag", "INTEGER default (0)"},
    {"s_AddTime", "VARCHAR(19) default ''"},
    {"s_Company", "VARCHAR(255) default ''"},
    {"s_Revisit_Time", "VARCHAR(19) default ''"},
    {"s_LastVisitTime", "VARCHAR(19) default ''"},
    {"s_ExpectAreas", "VARCHAR(255) default ''"},
    {"s_RentBeginTime", "VARCHAR(19) default ''"},
    {"s_NeedKind", "VARCHAR(20) default ''"},
};

// Column order here is the table's column order, since DeclaredTable walks the list as written.
const Declaration kPropertyCommonDeclarations[] = {
    {"ID", "INTEGER not null default (0)"},
    {"s_PropertyName", "VARCHAR(255) not null default ''"},
    {"s_ItemCode", "VARCHAR(255) not null default ''"},
    {"i_Order", "INTEGER not null default (0)"},
    {"b_IsDefault", "SMALLINT not null default (0)"},
};

// Like the common property list, this order becomes the column order of PELMO_PropertyRegion.
const Declaration kPropertyRegionDeclarations[] = {
    {"ID", "INTEGER not null default (0)"},
    {"s_PropertyName", "VARCHAR(255) not null default ''"},
    {"s_AsistCode", "VARCHAR(255) not null default ''"},
    {"s_AsisFullCode", "VARCHAR(255) not null default ''"},
    {"s_ItemCode", "VARCHAR(255) not null default ''"},
    {"i_MinValue", "INTEGER not null default (0)"},
    {"i_MaxValue", "INTEGER not null default (0)"},
    {"i_Order", "INTEGER not null default (0)"},
    {"b_IsDefault", "SMALLINT not null default (0)"},
};

// Fixes the column order of PELMO_RentHouse, and with it the order in createSql, insertSql and
// columnList. Every name must have an entry in kHouseDeclarations, because Find's result becomes
// the column's declaration.
const char* const kRentHouseColumns[] = {
    "ID", "i_UserID", "s_HouseNO", "s_OwnerName", "s_OwnerPhones", "s_AreaName", "s_BuildingNO",
    "s_HouseUnit", "s_DoorNO", "s_Address", "s_HouseSource", "s_HouseUsage", "i_HouseFloor",
    "i_HouseTotalFloor", "i_HouseRoomNum", "i_HouseParlourNum", "i_HouseKitchenNum",
    "i_HouseToiletNum", "s_HouseDirection", "s_HouseDecoration", "s_HouseSupport", "d_HouseArea",
    "d_HouseRentArea", "d_Price", "s_PriceUnit", "d_LowPrice", "s_LowPriceUnit",
    "s_StartRentDate", "i_LowRentMonths", "s_PayType", "s_EntrustDate", "s_EntrustNO",
    "s_EntrustProperty", "s_EntrustEndDate", "s_HouseLevel", "s_KeyUser", "s_Memo",
    "s_HouseStruct", "s_BuildingType", "i_ElevatorNum", "i_FamilyNum", "s_BuildTime",
    "s_PropMngCorp", "s_PropMngFee", "s_PropMngFeeUnit", "s_WaterFee", "s_WaterFeeUnit",
    "s_ElectricityrFee", "s_ElectricityFeeUnit", "s_ParkFee", "s_ParkFeeUnit", "s_PostionX",
    "s_PostionY", "s_BusStation", "s_BusNO", "s_MetroStation", "s_MetroNO", "b_IsForSale",
    "b_IsRegCom", "b_IsPublic", "s_HouseKind", "s_House_Owner", "s_House_OwnDept",
    "s_House_Recorder", "i_House_AccessFlag", "i_House_Flag", "s_AddTime", "s_Company",
    "s_RevisitTime", "s_LastVisitTime", "b_IsBugHouse", "s_GasFee", "s_GasFeeUnit",
    "s_RegionName", "s_ExclusiveOwner", "b_IsBorrowKey", "s_KeyAddress",
};

// Sale-house column order. Its names must also all be found in kHouseDeclarations.
const char* const kSaleHouseColumns[] = {
    "ID", "i_UserID", "s_HouseNO", "s_OwnerName", "s_OwnerPhones", "s_AreaName", "s_BuildingNO",
    "s_HouseUnit", "s_DoorNO", "s_Address", "s_HouseSource", "s_HouseUsage", "i_HouseFloor",
    "i_HouseTotalFloor", "i_HouseRoomNum", "i_HouseParlourNum", "i_HouseKitchenNum",
    "i_HouseToiletNum", "s_HouseDirection", "s_HouseDecoration", "s_HouseSupport", "d_HouseArea",
    "b_IsRegCom", "b_IsOverFiveYears", "b_IsBigProperty", "s_PropertyType", "i_PropertyLmt",
    "d_Price", "s_PriceUnit", "d_LowPrice", "s_LowPriceUnit", "s_PayType", "s_VacateDate",
    "s_EntrustDate", "s_EntrustNO", "s_EntrustProperty", "s_EntrustEndDate", "s_HouseLevel",
    "s_KeyUser", "b_IsForRent", "s_Memo", "s_HouseStruct", "s_BuildingType", "i_ElevatorNum",
    "i_FamilyNum", "s_BuildTime", "s_PropMngCorp", "s_PropMngFee", "s_PropMngFeeUnit",
    "s_WaterFee", "s_WaterFeeUnit", "s_ElectricityrFee", "s_ElectricityFeeUnit", "s_ParkFee",
    "s_ParkFeeUnit", "s_BusStation", "s_BusNO", "s_MetroStation", "s_MetroNO", "b_IsPublic",
    "s_HouseKind", "s_House_Owner", "s_House_OwnDept", "s_House_Recorder", "i_House_AccessFlag",
    "i_House_Flag", "s_AddTime", "s_Company", "s_RevisitTime", "s_LastVisitTime", "b_IsBugHouse",
    "s_GasFee", "s_GasFeeUnit", "s_RegionName", "s_ExclusiveOwner", "b_IsBorrowKey",
    "s_KeyAddress", "s_CredentialType",
};

// Rent-customer column order; every name is looked up in kCustomerDeclarations.
const char* const kRentCustomerColumns[] = {
    "ID", "i_UserID", "s_CustomerNO", "s_Name", "s_Sex", "s_Usercard", "s_Address", "s_Phone",
    "i_Needprice_Down", "i_Needprice_Up", "s_PriceUnit", "i_HouseArea_Down", "i_HouseArea_Up",
    "i_HouseType_Down", "i_HouseType_Up", "i_HouseAge_Down", "i_HouseAge_Up", "s_Direction",
    "i_Floor_Down", "i_Floor_Up", "s_HouseCategory", "s_HouseUse", "s_HouseSupport",
    "s_HouseDecoration", "s_HouseAddress", "s_Industry", "i_Deadline", "b_IsShare",
    "s_Customer_Level", "s_Customer_Source", "s_Rent_Reason", "s_Memo", "b_IsPublic",
    "s_Customer_Owner", "s_Customer_OwnDept", "s_Customer_Recorder", "i_Customer_AccessFlag",
    "i_Customer_Flag", "s_AddTime", "s_Company", "s_Revisit_Time", "s_LastVisitTime",
    "s_ExpectAreas", "s_RentBeginTime", "s_NeedKind",
};

// Sale-customer column order; every name is looked up in kCustomerDeclarations.
const char* const kSaleCustomerColumns[] = {
    "ID", "i_UserID", "s_CustomerNO", "s_Name", "s_Sex", "s_Usercard", "s_Address", "s_Phone",
    "s_Industry", "s_Customer_Level", "s_Customer_Source", "i_NeedPrice_Down", "i_NeedPrice_Up",
    "s_PriceUnit", "i_HouseArea_Down", "i_HouseArea_Up", "i_HouseType_Down", "i_HouseType_Up",
    "i_HouseAge_Down", "i_HouseAge_Up", "i_Floor_Down", "i_Floor_Up", "s_Direction",
    "s_PropertyType", "i_Property_Down", "i_Property_UP", "s_HouseUse", "s_HouseSupport",
    "s_HouseAddress", "b_IsLoan", "s_Sale_Reason", "s_Memo", "b_IsPublic", "s_Customer_Owner",
    "s_Customer_OwnDept", "s_Customer_Recorder", "i_Customer_AccessFlag", "i_Customer_Flag",
    "s_AddTime", "s_Company", "s_Revisit_Time", "s_LastVisitTime", "s_ExpectAreas", "s_NeedKind",
    "s_HouseDecoration",
};

// Members of downloaded customer records whose names differ from the column.
const Declaration kCustomerMemberRenames[] = {
    {"s_Customer_Owner", "s_Customer_OwnerName"},
    {"s_Customer_OwnDept", "s_Customer_OwnerDeptName"},
    {"s_ExpectAreas", "s_AreaName"},
};

// Appended after the last column by FinishTable, so createSql ends "..., primary key (ID))".
const char kPrimaryKey[] = "primary key (ID)";
// Used by every per-user table; the foreign key names PELMO_User, which BuildTables pushes first
// so it is created before these tables.
const char kUserForeignKey[] = "primary key (ID), foreign key (i_UserID) references PELMO_User (ID)";

// Linear search returning the second field of the first entry whose name equals `name`, or null
// when none matches; with duplicate names the earlier entry wins.
template <size_t N>
const char* Find(const Declaration (&list)[N], const std::string& name) {
  for (const Declaration& entry : list) {
    // Compares std::string with const char*, so the match is exact and case-sensitive.
    if (name == entry.name) return entry.declaration;
  }
  return nullptr;
}

// Chooses the record member for a column. ID and i_UserID get an empty member in every table. In
// customer tables a renamed column maps to its listed member, for example s_ExpectAreas gives
// s_AreaName. Any other column, and every column of a house table, keeps its own name.
std::string MemberFor(const std::string& column, bool customer) {
  if (column == "ID" || column == "i_UserID") return std::string();
  if (customer) {
    const char* renamed = Find(kCustomerMemberRenames, column);
    if (renamed != nullptr) return renamed;
  }
  return column;
}

// Joins column names from index `from` onward, each with `prefix`, separated by commas with no
// spaces. With from past the end it returns "". Example: from 1 with ":" over ID, a, b gives
// ":a,:b".
std::string JoinColumns(const std::vector<ColumnSchema>& columns, size_t from, const char* prefix) {
  std::string text;
  for (size_t i = from; i < columns.size(); ++i) {
    if (i > from) text += ',';
    text += prefix;
    text += columns[i].name;
  }
  return text;
}

// Fills the three SQL strings from table->columns, so the columns must be complete before the
// call.
void FinishTable(TableSchema* table, const char* constraints) {
  std::string create = "create table " + table->name + " (";
  for (const ColumnSchema& column : table->columns) {
    // Every column, the last one included, is followed by ", ". This is valid only because
    // `constraints` always comes after it.
    create += column.name + " " + column.declaration + ", ";
  }
  // For PELMO_User the result is "create table PELMO_User (ID INTEGER not null, s_UserName
  // VARCHAR(255) not null, s_PassWord VARCHAR(255) not null, i_LoginID INTEGER not null, primary
  // key (ID))".
  table->createSql = create + constraints + ")";
  // Starts at index 1 to leave out ID, which must therefore stay first. For PELMO_User this gives
  // "INSERT INTO PELMO_User (s_UserName,s_PassWord,i_LoginID) VALUES
  // (:s_UserName,:s_PassWord,:i_LoginID)".
  table->insertSql = "INSERT INTO " + table->name + " (" + JoinColumns(table->columns, 1, "") +
                     ") VALUES (" + JoinColumns(table->columns, 1, ":") + ")";
  // Starts at index 0, so ID is included here, unlike insertSql.
  table->columnList = JoinColumns(table->columns, 0, "");
}

// A table whose column order is the order of its declaration list.
template <size_t N>
TableSchema DeclaredTable(OfflineTable id, const char* name, const Declaration (&list)[N]) {
  // Aggregate order: id, name, columns, perUser (false), then the three SQL strings, which
  // FinishTable fills.
  TableSchema table{id, name, {}, false, "", "", ""};
  for (const Declaration& entry : list) {
    // Passes customer=false, so no renames apply here and only ID gets an empty member.
    table.columns.push_back({entry.name, entry.declaration, MemberFor(entry.name, false)});
  }
  FinishTable(&table, kPrimaryKey);
  return table;
}

// A per-user table: column order from `order`, declarations from `declared`.
template <size_t N, size_t M>
TableSchema UserTable(OfflineTable id, const char* name, const char* const (&order)[N],
                      const Declaration (&declared)[M], bool customer) {
  // perUser is true for every table built here, and each of them has i_UserID in its order list.
  TableSchema table{id, name, {}, true, "", "", ""};
  for (const char* column : order) {
    // Name and member come from the order list, and the declaration comes from the shared list of
    // the kind.
    table.columns.push_back({column, Find(declared, column), MemberFor(column, customer)});
  }
  FinishTable(&table, kUserForeignKey);
  return table;
}

// The push order must match the OfflineTable enumerators, because Table indexes this vector by the
// enum value and the header calls it the creation order.
std::vector<TableSchema> BuildTables() {
  std::vector<TableSchema> tables;
  tables.push_back(DeclaredTable(OfflineTable::kUser, "PELMO_User", kUserDeclarations));
  tables.push_back(UserTable(OfflineTable::kRentHouse, "PELMO_RentHouse", kRentHouseColumns,
                             kHouseDeclarations, false));
  tables.push_back(UserTable(OfflineTable::kRentCustomer, "PELMO_RentCustomer",
                             kRentCustomerColumns, kCustomerDeclarations, true));
  tables.push_back(UserTable(OfflineTable::kSaleHouse, "PELMO_SaleHouse", kSaleHouseColumns,
                             kHouseDeclarations, false));
  tables.push_back(UserTable(OfflineTable::kSaleCustomer, "PELMO_SaleCustomer",
                             kSaleCustomerColumns, kCustomerDeclarations, true));
  tables.push_back(DeclaredTable(OfflineTable::kPropertyCommon, "PELMO_PropertyCommon",
                                 kPropertyCommonDeclarations));
  tables.push_back(DeclaredTable(OfflineTable::kPropertyRegion, "PELMO_PropertyRegion",
                                 kPropertyRegionDeclarations));
  return tables;
}

}  // namespace

// The function-local static is initialised once; C++ makes that initialisation thread-safe.
// Afterwards every caller gets the same vector.
const std::vector<TableSchema>& OfflineSchema::Tables() {
  static const std::vector<TableSchema> tables = BuildTables();
  return tables;
}

// Indexes by the enum's integer value without a range check. For example, kSaleHouse is 3, which
// selects the fourth table pushed, PELMO_SaleHouse.
const TableSchema& OfflineSchema::Table(OfflineTable table) {
  return Tables()[static_cast<size_t>(table)];
}

}  // namespace vantu
