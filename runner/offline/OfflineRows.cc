#include "runner/offline/OfflineRows.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "schema/OfflineSchema.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

// Columns a page never reads: the account's password (the host hands out an
// emptied one, an older host may not).
bool IsHidden(const std::string& table, const std::string& column) {
  return table == "PELMO_User" && column == "s_PassWord";
}

// The columns a search looks in, per table: what a person types to find a
// house or a customer (numbers, names, phones, places, notes).
const std::map<std::string, std::vector<std::string>>& SearchColumns() {
  static const std::map<std::string, std::vector<std::string>> columns = {
      {"PELMO_User", {"s_UserName"}},
      {"PELMO_RentHouse",
       {"s_HouseNO", "s_OwnerName", "s_OwnerPhones", "s_AreaName", "s_BuildingNO", "s_Address", "s_RegionName",
        "s_HouseUsage", "s_HouseDecoration", "s_House_Owner", "s_Memo"}},
      {"PELMO_SaleHouse",
       {"s_HouseNO", "s_OwnerName", "s_OwnerPhones", "s_AreaName", "s_BuildingNO", "s_Address", "s_RegionName",
        "s_HouseUsage", "s_HouseDecoration", "s_House_Owner", "s_Memo"}},
      {"PELMO_RentCustomer",
       {"s_CustomerNO", "s_Name", "s_Phone", "s_Address", "s_HouseAddress", "s_ExpectAreas", "s_Customer_Owner",
        "s_Memo"}},
      {"PELMO_SaleCustomer",
       {"s_CustomerNO", "s_Name", "s_Phone", "s_Address", "s_HouseAddress", "s_ExpectAreas", "s_Customer_Owner",
        "s_Memo"}},
      {"PELMO_PropertyCommon", {"s_PropertyName", "s_ItemCode"}},
      {"PELMO_PropertyRegion", {"s_PropertyName", "s_ItemCode"}},
  };
  return columns;
}

const TableSchema* FindTable(const std::string& name) {
  for (const TableSchema& table : OfflineSchema::Tables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

std::string Quoted(const std::string& identifier) { return "\"" + identifier + "\""; }

// Length of the valid UTF-8 sequence at `p` (shortest forms, no surrogates),
// 0 when there is none.
size_t Utf8SequenceAt(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  uint32_t code = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(p + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A text column's value for a page: UTF-8 as it is; anything else is taken
// for GBK (the account columns are stored so), and what even that cannot
// read becomes U+FFFD, byte by byte.
std::string PageText(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  std::string converted = GbkToUtf8(std::string(text));
  if (!converted.empty()) return converted;
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(p + i, text.size() - i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

void LowerAscii(std::string* text) {
  for (char& c : *text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::vector<std::string> Terms(const std::string& search) {
  std::vector<std::string> terms;
  size_t at = 0;
  while (at < search.size()) {
    const size_t start = search.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos) break;
    size_t end = search.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = search.size();
    std::string term = search.substr(start, end - start);
    LowerAscii(&term);
    terms.push_back(std::move(term));
    at = end;
  }
  return terms;
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

std::string SqliteProblem(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

const char kNotOfflineDatabase[] = "该文件不是离线数据库：";

}  // namespace

// One table as pages see it: the columns read, the SQL that reads them, and
// the search index once a search has asked for it.
struct OfflineRows::TableView {
  std::string name;
  std::vector<std::string> columns;
  std::string selectList;  // quoted columns, comma-separated
  bool indexed = false;
  std::vector<int64_t> ids;         // row IDs in ascending order
  std::vector<size_t> textEnds;     // end of each row's text in `text`
  std::string text;                 // search columns of every row, lower-case ASCII, 0x1F between columns
};

bool OfflineRows::FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
}

OfflineRows::OfflineRows(std::string path) : path_(std::move(path)) {}

OfflineRows::~OfflineRows() { Close(); }

std::vector<std::string> OfflineRows::TableNames() {
  std::vector<std::string> names;
  for (const TableSchema& table : OfflineSchema::Tables()) names.push_back(table.name);
  return names;
}

void OfflineRows::Close() {
  views_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool OfflineRows::Ready(std::string* error) {
  struct stat info {};
  FileIdentity now;
  if (::lstat(path_.c_str(), &info) == 0) {
    now.device = info.st_dev;
    now.inode = info.st_ino;
    now.size = info.st_size;
    now.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  }
  if (now.size < 0) {
    Close();
    opened_ = now;
    *error = "没有离线数据，请先离线登录";
    return false;
  }
  if (!(now == opened_)) {
    Close();
    opened_ = now;
    failure_.clear();
    if (!S_ISREG(info.st_mode)) {
      failure_ = std::string(kNotOfflineDatabase) + "not a regular file";
    } else if (!OpenChecked(&failure_)) {
      Close();
    }
  }
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  return true;
}

bool OfflineRows::OpenChecked(std::string* error) {
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    *error = std::string(kNotOfflineDatabase) + SqliteProblem(db_);
    return false;
  }
  // Nothing the file holds may run code or change what a query does.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_exec(db_, "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0;", nullptr, nullptr, nullptr);
  {
    Statement check(db_, "PRAGMA quick_check(1)");
    const bool ok = check && sqlite3_step(check.get()) == SQLITE_ROW &&
                    std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))) == "ok";
    if (!ok) {
      *error = std::string(kNotOfflineDatabase) + "damaged (" + SqliteProblem(db_) + ")";
      return false;
    }
  }
  return CheckSchema(error);
}

bool OfflineRows::CheckSchema(std::string* error) {
  Statement kind(db_, "SELECT type, sql FROM sqlite_schema WHERE name = ?1");
  Statement columns(db_, "SELECT name FROM pragma_table_info(?1)");
  if (!kind || !columns) {
    *error = std::string(kNotOfflineDatabase) + SqliteProblem(db_);
    return false;
  }
  for (const TableSchema& table : OfflineSchema::Tables()) {
    sqlite3_reset(kind.get());
    sqlite3_bind_text(kind.get(), 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(kind.get()) != SQLITE_ROW ||
        std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 0))) != "table") {
      *error = std::string(kNotOfflineDatabase) + "no table " + table.name;
      return false;
    }
    const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 1));
    // Only plain tables: a virtual table runs the code of its module.
    if (sql != nullptr && strncasecmp(sql, "create virtual", 14) == 0) {
      *error = std::string(kNotOfflineDatabase) + table.name + " is a virtual table";
      return false;
    }
    std::vector<std::string> present;
    sqlite3_reset(columns.get());
    sqlite3_bind_text(columns.get(), 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(columns.get()) == SQLITE_ROW) {
      present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0)));
    }
    auto view = std::make_unique<TableView>();
    view->name = table.name;
    for (const ColumnSchema& column : table.columns) {
      if (std::find(present.begin(), present.end(), column.name) == present.end()) {
        *error = std::string(kNotOfflineDatabase) + table.name + " has no column " + column.name;
        return false;
      }
      if (IsHidden(table.name, column.name)) continue;
      view->columns.push_back(column.name);
      if (!view->selectList.empty()) view->selectList += ", ";
      view->selectList += Quoted(column.name);
    }
    views_[table.name] = std::move(view);
  }
  return true;
}

bool OfflineRows::Rows(const std::string& table, const RowsQuery& query, Json::Value* page, std::string* error) {
  if (FindTable(table) == nullptr) {
    *error = "unknown table " + table.substr(0, 64);
    return false;
  }
  if (query.offset < 0 || query.limit < 0 || query.limit > kMaxLimit) {
    *error = "offset must be 0 or more and limit from 0 to " + std::to_string(kMaxLimit);
    return false;
  }
  if (query.search.size() > kMaxSearchBytes) {
    *error = "search text longer than " + std::to_string(kMaxSearchBytes) + " bytes";
    return false;
  }
  if (!Ready(error)) return false;
  TableView& view = *views_.at(table);
  *page = Json::Value(Json::objectValue);
  Json::Value& names = (*page)["columns"] = Json::Value(Json::arrayValue);
  for (const std::string& column : view.columns) names.append(column);
  (*page)["rows"] = Json::Value(Json::arrayValue);
  return Terms(query.search).empty() ? PageWithoutSearch(view, query, page, error)
                                     : PageOfMatches(view, query, page, error);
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
  if (query.offset == 0 && !view.indexed) {
    // The first page of a list: straight from the table.
    Statement count(db_, "SELECT count(*) FROM " + Quoted(view.name));
    Statement ids(db_, "SELECT ID FROM " + Quoted(view.name) + " ORDER BY ID LIMIT ?1");
    if (!count || !ids || sqlite3_step(count.get()) != SQLITE_ROW) {
      *error = "cannot read " + view.name + ": " + SqliteProblem(db_);
      return false;
    }
    (*page)["total"] = Json::Int64(sqlite3_column_int64(count.get(), 0));
    sqlite3_bind_int64(ids.get(), 1, query.limit);
    std::vector<int64_t> wanted;
    while (sqlite3_step(ids.get()) == SQLITE_ROW) wanted.push_back(sqlite3_column_int64(ids.get(), 0));
    return AppendRowsById(view, wanted, page, error);
  }
  // Further pages from the list's row IDs, read once: an offset far into a
  // long list would otherwise step over every row before it each time.
  if (!view.indexed && !LoadSearchIndex(view, error)) return false;
  (*page)["total"] = Json::Int64(static_cast<int64_t>(view.ids.size()));
  std::vector<int64_t> wanted;
  for (int64_t i = query.offset; i < query.offset + query.limit && i < static_cast<int64_t>(view.ids.size()); ++i) {
    wanted.push_back(view.ids[static_cast<size_t>(i)]);
  }
  return AppendRowsById(view, wanted, page, error);
}

bool OfflineRows::AppendRowsById(const TableView& view, const std::vector<int64_t>& ids, Json::Value* page,
                                 std::string* error) {
  Statement one(db_, "SELECT " + view.selectList + " FROM " + Quoted(view.name) + " WHERE ID = ?1");
  if (!one) {
    *error = "cannot read " + view.name + ": " + SqliteProblem(db_);
    return false;
  }
  for (int64_t id : ids) {
    sqlite3_reset(one.get());
    sqlite3_bind_int64(one.get(), 1, id);
    if (sqlite3_step(one.get()) == SQLITE_ROW) {
      AppendRow(one.get(), static_cast<int>(view.columns.size()), &(*page)["rows"]);
    }
  }
  return true;
}

bool OfflineRows::LoadSearchIndex(TableView& view, std::string* error) {
  const std::vector<std::string>& searched = SearchColumns().at(view.name);
  std::string list;
  for (const std::string& column : searched) list += ", " + Quoted(column);
  Statement all(db_, "SELECT ID" + list + " FROM " + Quoted(view.name) + " ORDER BY ID");
  if (!all) {
    *error = "cannot read " + view.name + ": " + SqliteProblem(db_);
    return false;
  }
  view.ids.clear();
  view.textEnds.clear();
  view.text.clear();
  const int columns = static_cast<int>(searched.size());
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(all.get())) == SQLITE_ROW) {
    view.ids.push_back(sqlite3_column_int64(all.get(), 0));
    for (int i = 1; i <= columns; ++i) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), i));
      if (text != nullptr) {
        const std::string_view value(text, static_cast<size_t>(sqlite3_column_bytes(all.get(), i)));
        const size_t from = view.text.size();
        if (IsUtf8(value)) {
          view.text.append(value);
        } else {
          view.text += PageText(value);
        }
        for (size_t k = from; k < view.text.size(); ++k) {
          char& c = view.text[k];
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
      }
      view.text += '\x1F';
    }
    view.textEnds.push_back(view.text.size());
  }
  if (step != SQLITE_DONE) {
    *error = "cannot read " + view.name + ": " + SqliteProblem(db_);
    return false;
  }
  view.indexed = true;
  return true;
}

bool OfflineRows::PageOfMatches(TableView& view, const RowsQuery& query, Json::Value* page, std::string* error) {
  if (!view.indexed && !LoadSearchIndex(view, error)) return false;
  const std::vector<std::string> terms = Terms(query.search);
  std::vector<int64_t> wanted;
  int64_t total = 0;
  const std::string_view text(view.text);
  size_t start = 0;
  for (size_t row = 0; row < view.ids.size(); ++row) {
    const std::string_view haystack = text.substr(start, view.textEnds[row] - start);
    start = view.textEnds[row];
    bool all = true;
    for (const std::string& term : terms) {
      if (haystack.find(term) == std::string_view::npos) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    if (total >= query.offset && total < query.offset + query.limit) wanted.push_back(view.ids[row]);
    ++total;
  }
  (*page)["total"] = Json::Int64(total);
  return AppendRowsById(view, wanted, page, error);
}

}  // namespace vantu
