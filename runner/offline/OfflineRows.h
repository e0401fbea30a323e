#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

namespace vantu {

// What a page asks of one table: rows whose search columns hold every
// whitespace-separated term of `search` (ASCII letters in any case), from
// `offset` on, at most `limit` of them, in the order of their row IDs.
struct RowsQuery {
  std::string search;
  int64_t offset = 0;
  int64_t limit = 50;
};

// The read-only view of the profile's offline database that the window's
// pages get: the seven tables of the offline schema and their known columns
// (never the account's password), nothing else, never SQL from a page.
//
// The file came from another machine: it is opened read-only, without
// following a link, with SQLite's defensive settings, no trust in the
// functions its schema names, no triggers or views, and checked (SQLite's
// quick check, then every table a real table with every known column) before
// anything is read from it. A file that fails is reported, not read.
//
// The file is replaced whole by every offline login; each call looks at the
// file's identity and opens the new one when it has changed.
//
// Thread rules: one thread at a time (the runtime's main thread).
class OfflineRows {
 public:
  static constexpr int64_t kMaxLimit = 200;
  static constexpr size_t kMaxSearchBytes = 256;

  explicit OfflineRows(std::string path);
  ~OfflineRows();
  OfflineRows(const OfflineRows&) = delete;
  OfflineRows& operator=(const OfflineRows&) = delete;

  // {"columns":[names],"rows":[[values]],"total":N}: N counts every row that
  // matches, the rows are the page asked for. Integers and decimals come as
  // numbers, texts as UTF-8 strings (GBK texts converted), anything else as
  // null. false with a message for the page when the table is not one of
  // the seven, the query is out of range, or the file is missing or fails
  // its check.
  bool Rows(const std::string& table, const RowsQuery& query, Json::Value* page, std::string* error);

  // The tables a page may ask for, in the schema's order.
  static std::vector<std::string> TableNames();

 private:
  struct TableView;
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity& other) const;
  };

  // Opens (or reopens) the file when it is new; false with the reason.
  bool Ready(std::string* error);
  bool OpenChecked(std::string* error);
  bool CheckSchema(std::string* error);
  void Close();

  bool PageWithoutSearch(TableView& view, const RowsQuery& query, Json::Value* page, std::string* error);
  bool PageOfMatches(TableView& view, const RowsQuery& query, Json::Value* page, std::string* error);
  bool LoadSearchIndex(TableView& view, std::string* error);
  bool AppendRowsById(const TableView& view, const std::vector<int64_t>& ids, Json::Value* page, std::string* error);
  void AppendRow(sqlite3_stmt* statement, int columns, Json::Value* rows) const;

  const std::string path_;
  sqlite3* db_ = nullptr;
  FileIdentity opened_;
  std::string failure_;  // why the file last seen is not read; empty when it is
  std::map<std::string, std::unique_ptr<TableView>> views_;
};

}  // namespace vantu
