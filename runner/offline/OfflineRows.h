#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "runner/offline/OfflineFile.h"

namespace vantu {

class SearchIndex;
class SearchIndexLoader;
class ThreadStarter;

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
// anything read from it reaches a page. A file that fails is reported, and
// nothing read from it is used.
//
// The file is replaced whole by every offline login; each call looks at the
// file's identity and opens the new one when it has changed.
//
// A search scans the search columns of the list held in memory
// (SearchIndex.h). The four lists' are read in the background as soon as a
// file is opened, beside its check, on a connection of their own that checks
// the tables itself, and the list a page shows is read first
// (SearchIndexLoader.h); a search that comes before its list has been read
// waits for it.
//
// Thread rules: one thread at a time (the runtime's main thread); the
// background reads are the object's own business, ended with it.
class OfflineRows {
 public:
  static constexpr int64_t kMaxLimit = 200;
  static constexpr size_t kMaxSearchBytes = 256;

  // The background reads run on threads that `threads` starts (the
  // system's by default); when it gives none, a search reads its list then.
  OfflineRows(std::string path, ThreadStarter& threads);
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

  // Opens (or reopens) the file when it is new; false with the reason.
  bool Ready(std::string* error);
  bool OpenChecked(std::string* error);
  void MakeViews();
  void Close();

  bool PageWithoutSearch(TableView& view, const RowsQuery& query, Json::Value* page, std::string* error);
  bool PageOfMatches(TableView& view, const std::vector<std::string>& terms, const RowsQuery& query,
                     Json::Value* page, std::string* error);
  // The view's search index, read (or waited for) when it is not yet.
  const SearchIndex* Index(TableView& view, std::string* error);
  bool AppendRowsById(const TableView& view, const std::vector<int64_t>& ids, Json::Value* page, std::string* error);
  void AppendRow(sqlite3_stmt* statement, int columns, Json::Value* rows) const;

  const std::string path_;
  ThreadStarter& threads_;
  sqlite3* db_ = nullptr;
  FileIdentity opened_;
  std::string failure_;  // why the file last seen is not read; empty when it is
  std::map<std::string, std::unique_ptr<TableView>> views_;
  std::unique_ptr<SearchIndexLoader> loader_;  // the open file's background reads
};

}  // namespace vantu
