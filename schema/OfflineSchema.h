#pragma once

#include <string>
#include <vector>

namespace vantu {

// The tables of the offline database, in the order they are created. Every
// client reads these tables from its copy of the file, so names, column order
// and declarations are an interface and change only together with the clients.
enum class OfflineTable {
  kUser,
  kRentHouse,
  kRentCustomer,
  kSaleHouse,
  kSaleCustomer,
  kPropertyCommon,
  kPropertyRegion,
};

struct ColumnSchema {
  std::string name;
  std::string declaration;  // as written in CREATE TABLE, e.g. "VARCHAR(50) default ''"
  // Member of a downloaded record that fills the column; empty for "ID" and
  // "i_UserID", which no record member fills.
  std::string member;
};

struct TableSchema {
  OfflineTable id;
  std::string name;
  std::vector<ColumnSchema> columns;  // table order, "ID" first
  bool perUser;                       // has "i_UserID", the owning PELMO_User row
  std::string createSql;              // "create table <name> (<columns>, <constraints>)"
  // "INSERT INTO <name> (<every column but ID>) VALUES (:<same names>)".
  std::string insertSql;
  // Every column, comma-separated, "ID" first (for copying rows as they are).
  std::string columnList;
};

// The seven tables. Built once on first use; read-only and safe to share
// between threads afterwards.
class OfflineSchema {
 public:
  static const std::vector<TableSchema>& Tables();  // creation order
  static const TableSchema& Table(OfflineTable table);
};

}  // namespace vantu
