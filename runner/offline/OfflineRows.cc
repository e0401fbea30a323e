/*
 * Serves pages of rows from the offline SQLite file as JSON, reopening and rechecking the file
 * whenever its identity on disk changes. Rows validates the query, calls Ready to get a checked
 * connection and one view per schema table, then builds a page either straight from the table or
 * through a SearchIndex of row IDs. Indexes of the four list tables are read by a
 * SearchIndexLoader started when the file is opened; other tables, or ones the loader gives
 * nothing for, are read on the calling thread when first needed. Close drops loader, views and
 * connection together.
 */
#include "runner/offline/OfflineRows.h"

#include "platform/ThreadStarter.h"
#include "runner/offline/PageText.h"
#include "runner/offline/PreparedStatement.h"
#include "runner/offline/SearchIndex.h"
#include "runner/offline/SearchIndexLoader.h"
#include "schema/OfflineSchema.h"

namespace vantu {
namespace {

// Columns a page never reads: the account's password (the host hands out an
// emptied one, an older host may not).
bool IsHidden(const std::string& table, const std::string& column) {
  // This column is left out of the view's columns and its select list, so no page can read it.
  return table == "PELMO_User" && column == "s_PassWord";
}

// The lists a person browses and searches, whose indexes are read ahead.
std::vector<std::string> ListTables() {
  std::vector<std::string> names;
  for (OfflineTable table :
       {OfflineTable::kRentHouse, OfflineTable::kSaleHouse, OfflineTable::kRentCustomer, OfflineTable::kSaleCustomer}) {
    names.push_back(OfflineSchema::Table(table).name);
  }
  return names;
}

const TableSchema* FindTable(const std::string& name) {
  for (const TableSchema& table : OfflineSchema::Tables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

std::vector<std::string> Terms(const std::string& search) {
  std::vector<std::string> terms;
  size_t at = 0;
  while (at < search.size()) {
    // Runs of spaces, tabs, carriage returns and newlines separate terms and never give empty
    // ones.
    const size_t start = search.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos) break;
    size_t end = search.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = search.size();
    std::string term = search.substr(start, end - start);
    // Only ASCII letters are lowered; other bytes, including multibyte UTF-8, stay as they are. "
    // Two  Rooms " gives "two" and "rooms".
    for (char& c : term) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    terms.push_back(std::move(term));
    at = end;
  }
  return terms;
}

}  // namespace

// One table as pages see it: the columns read, the SQL that reads them, and
// the search index once a page has needed it.
struct OfflineRows::TableView {
  std::string name;
  std::vector<std::string> columns;
  std::string selectList;  // quoted columns, comma-separated
  // Shared, because the loader can hand out the same index it built.
  std::shared_ptr<const SearchIndex> index;
};

OfflineRows::OfflineRows(std::string path, ThreadStarter& threads) : path_(std::move(path)), threads_(threads) {}

OfflineRows::OfflineRows(std::string path) : OfflineRows(std::move(path), ThreadStarter::System()) {}

OfflineRows::~OfflineRows() { Close(); }

std::vector<std::string> OfflineRows::TableNames() {
  std::vector<std::string> names;
  for (const TableSchema& table : OfflineSchema::Tables()) names.push_back(table.name);
  return names;
}

void OfflineRows::Close() {
  // Resets all per-file state so the next Ready starts from nothing.
  loader_.reset();
  views_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool OfflineRows::Ready(std::string* error) {
  const FileIdentity now = FileIdentity::Of(path_);
  if (!now.exists()) {
    Close();
    // Recording the absent identity means a file appearing later differs from it and is opened
    // then.
    opened_ = now;
    *error = "没有离线数据，请先离线登录";
    return false;
  }
  // Same identity: the earlier connection, or the stored failure, is reused without opening or
  // checking again.
  if (!(now == opened_)) {
    Close();
    opened_ = now;
    failure_.clear();
    if (!now.regular) {
      // A link, folder or device is never opened; the message stays until the identity changes.
      failure_ = std::string(kNotOfflineDatabase) + "not a regular file";
    } else {
      // The lists are read alongside the check (which reads the whole file
      // too); nothing of them is used unless it passes.
      loader_ = std::make_unique<SearchIndexLoader>(path_, now, ListTables(), threads_);
      // On failure the loader is dropped too, and the message stays in failure_ for later calls.
      if (!OpenChecked(&failure_)) Close();
    }
  }
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  return true;
}

bool OfflineRows::OpenChecked(std::string* error) {
  // The whole-file check runs here; if it fails Ready closes the connection, so db_ holds only a
  // checked file.
  if (!OpenOfflineFile(path_, &db_, error) || !CheckOfflineFile(db_, FileCheck::kWhole, error)) return false;
  MakeViews();
  return true;
}

void OfflineRows::MakeViews() {
  for (const TableSchema& table : OfflineSchema::Tables()) {
    auto view = std::make_unique<TableView>();
    view->name = table.name;
    for (const ColumnSchema& column : table.columns) {
      if (IsHidden(table.name, column.name)) continue;
      view->columns.push_back(column.name);
      if (!view->selectList.empty()) view->selectList += ", ";
      view->selectList += QuotedName(column.name);
    }
    views_[table.name] = std::move(view);
  }
}

bool OfflineRows::Rows(const std::string& table, const RowsQuery& query, Json::Value* page, std::string* error) {
  // The name in the message is cut to 64 bytes.
  if (FindTable(table) == nullptr) {
    *error = "unknown table " + table.substr(0, 64);
    return false;
  }
  // A limit of 0 is allowed and yields only the total.
  if (query.offset < 0 || query.limit < 0 || query.limit > kMaxLimit) {
    *error = "offset must be 0 or more and limit from 0 to " + std::to_string(kMaxLimit);
    return false;
  }
  if (query.search.size() > kMaxSearchBytes) {
    *error = "search text longer than " + std::to_string(kMaxSearchBytes) + " bytes";
    return false;
  }
  if (!Ready(error)) return false;
  // After Ready every schema table has a view, so at() finds the name checked above.
  TableView& view = *views_.at(table);
  // A list shown is the list searched next (a count alone shows nothing).
  if (query.limit > 0 && loader_ != nullptr) loader_->Prefer(table);
  *page = Json::Value(Json::objectValue);
  Json::Value& names = (*page)["columns"] = Json::Value(Json::arrayValue);
  for (const std::string& column : view.columns) names.append(column);
  (*page)["rows"] = Json::Value(Json::arrayValue);
  const std::vector<std::string> terms = Terms(query.search);
  // An empty or whitespace-only search has no terms and pages through the whole list.
  return terms.empty() ? PageWithoutSearch(view, query, page, error) : PageOfMatches(view, terms, query, page, error);
}

void OfflineRows::AppendRow(sqlite3_stmt* statement, int columns, Json::Value* rows) const {
  Json::Value row(Json::arrayValue);
  for (int i = 0; i < columns; ++i) {
    switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER:
        row.append(Json::Int64(sqlite3_column_int64(statement, i)));
        break;
      case SQLITE_FLOAT:
        row.append(sqlite3_column_double(statement, i));
        break;
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.append(PageText(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, i)))));
        break;
      }
      default:
        row.append(Json::Value());
    }
  }
  rows->append(std::move(row));
}

bool OfflineRows::PageWithoutSearch(TableView& view, const RowsQuery& query, Json::Value* page,
                                    std::string* error) {
  // Takes an index the loader has already finished, if any, without waiting for it.
  if (view.index == nullptr && loader_ != nullptr) view.index = loader_->IfRead(view.name);
  // First page with no index at hand: a count and the first IDs by SQL, e.g. limit 20 gives the 20
  // lowest IDs.
  if (query.offset == 0 && view.index == nullptr) {
    // The first page of a list: straight from the table.
    PreparedStatement count(db_, "SELECT count(*) FROM " + QuotedName(view.name));
    PreparedStatement ids(db_, "SELECT ID FROM " + QuotedName(view.name) + " ORDER BY ID LIMIT ?1");
    if (!count || !ids || sqlite3_step(count.get()) != SQLITE_ROW) {
      *error = "cannot read " + view.name + ": " + SqliteProblem(db_);
      return false;
    }
    (*page)["total"] = Json::Int64(sqlite3_column_int64(count.get(), 0));
    // With limit 0 no IDs come back, but the total is already set.
    sqlite3_bind_int64(ids.get(), 1, query.limit);
    std::vector<int64_t> wanted;
    while (sqlite3_step(ids.get()) == SQLITE_ROW) wanted.push_back(sqlite3_column_int64(ids.get(), 0));
    return AppendRowsById(view, wanted, page, error);
  }
  // Further pages from the list's row IDs, read once: an offset far into a
  // long list would otherwise step over every row before it each time.
  const SearchIndex* index = Index(view, error);
  if (index == nullptr) return false;
  const auto rows = static_cast<int64_t>(index->rows());
  (*page)["total"] = Json::Int64(rows);
  std::vector<int64_t> wanted;
  // With 100 rows, offset 95 and limit 20 this takes positions 95 to 99; an offset past the end
  // gives no rows but the total.
  for (int64_t i = query.offset; i < rows && i - query.offset < query.limit; ++i) {
    wanted.push_back(index->IdAt(static_cast<size_t>(i)));
  }
  return AppendRowsById(view, wanted, page, error);
}

bool OfflineRows::AppendRowsById(const TableView& view, const std::vector<int64_t>& ids, Json::Value* page,
                                 std::string* error) {
  PreparedStatement one(db_, "SELECT " + view.selectList + " FROM " + QuotedName(view.name) + " WHERE ID = ?1");
  if (!one) {
    *error = "cannot read " + view.name + ": " + SqliteProblem(db_);
    return false;
  }
  for (int64_t id : ids) {
    sqlite3_reset(one.get());
    sqlite3_bind_int64(one.get(), 1, id);
    // An ID with no row is skipped, so a page can hold fewer rows than asked for.
    if (sqlite3_step(one.get()) == SQLITE_ROW) {
      AppendRow(one.get(), static_cast<int>(view.columns.size()), &(*page)["rows"]);
    }
  }
  return true;
}

const SearchIndex* OfflineRows::Index(TableView& view, std::string* error) {
  if (view.index != nullptr) return view.index.get();
  // Asks the loader for its index of this table; a null answer falls through to reading it here.
  if (loader_ != nullptr) view.index = loader_->Wait(view.name);
  if (view.index == nullptr) {
    // Not one the loader reads, or it could not: read here.
    auto index = std::make_shared<SearchIndex>();
    // Read with the page's own connection on the calling thread; on failure nothing is cached and
    // the next call tries again.
    if (!SearchIndex::Read(db_, view.name, index.get(), error)) return nullptr;
    view.index = std::move(index);
  }
  return view.index.get();
}

bool OfflineRows::PageOfMatches(TableView& view, const std::vector<std::string>& terms, const RowsQuery& query,
                                Json::Value* page, std::string* error) {
  const SearchIndex* index = Index(view, error);
  if (index == nullptr) return false;
  std::vector<int64_t> wanted;
  (*page)["total"] = Json::Int64(index->Find(terms, query.offset, query.limit, &wanted));
  return AppendRowsById(view, wanted, page, error);
}

}  // namespace vantu
