#include "runner/offline/SearchIndex.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "runner/offline/PageText.h"
#include "runner/offline/PreparedStatement.h"
#include "text/TextUtil.h"

namespace vantu {
namespace {

constexpr char kColumnEnd = '\x1F';

// Appends `size` bytes at `bytes` to `*text` with ASCII letters in lower
// case, checking on the way that they are UTF-8 (one pass over each value:
// the bulk of reading a list); false, with nothing appended, when they are
// not.
bool AppendLowerUtf8(const char* bytes, size_t size, std::string* text) {
  const size_t from = text->size();
  text->resize(from + size);
  char* out = &(*text)[from];
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const auto* const end = p + size;
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      *out++ = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
      ++p;
      continue;
    }
    // Most of a Chinese text: three bytes, a lead without special bounds
    // for the second one.
    size_t n = 3;
    if (!(c >= 0xE1 && c <= 0xEF && c != 0xED && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80)) {
      n = Utf8SequenceLength(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end));
    }
    if (n == 0) {
      text->resize(from);
      return false;
    }
    for (size_t i = 0; i < n; ++i) *out++ = static_cast<char>(p[i]);
    p += n;
  }
  return true;
}

bool StoresUtf8(sqlite3* db) {
  PreparedStatement encoding(db, "PRAGMA encoding");
  return encoding && sqlite3_step(encoding.get()) == SQLITE_ROW &&
         std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(encoding.get(), 0))) == "UTF-8";
}

}  // namespace

const std::vector<std::string>& SearchIndex::ColumnsOf(const std::string& table) {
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
  return columns.at(table);
}

bool SearchIndex::Read(sqlite3* db, const std::string& table, SearchIndex* index, std::string* error) {
  *index = SearchIndex();
  const std::vector<std::string>& searched = ColumnsOf(table);
  std::string list;
  for (const std::string& column : searched) list += ", " + QuotedName(column);
  PreparedStatement all(db, "SELECT ID" + list + " FROM " + QuotedName(table) + " ORDER BY ID");
  if (!all) {
    *error = "cannot read " + table + ": " + SqliteProblem(db);
    return false;
  }
  // The stored bytes as they are, not a terminated copy of each value as
  // sqlite3_column_text makes; a file in UTF-16 is converted as before.
  const bool utf8 = StoresUtf8(db);
  const int columns = static_cast<int>(searched.size());
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(all.get())) == SQLITE_ROW) {
    index->ids_.push_back(sqlite3_column_int64(all.get(), 0));
    for (int i = 1; i <= columns; ++i) {
      const int type = sqlite3_column_type(all.get(), i);
      if (utf8 && (type == SQLITE_TEXT || type == SQLITE_BLOB)) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(all.get(), i));
        index->AppendColumn(bytes, static_cast<size_t>(sqlite3_column_bytes(all.get(), i)));
      } else if (type != SQLITE_NULL) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), i));
        index->AppendColumn(text, static_cast<size_t>(sqlite3_column_bytes(all.get(), i)));
      }
      index->text_ += kColumnEnd;
    }
    index->ends_.push_back(index->text_.size());
  }
  if (step != SQLITE_DONE) {
    *error = "cannot read " + table + ": " + SqliteProblem(db);
    *index = SearchIndex();
    return false;
  }
  index->text_.shrink_to_fit();
  index->ids_.shrink_to_fit();
  index->ends_.shrink_to_fit();
  return true;
}

void SearchIndex::AppendColumn(const char* bytes, size_t size) {
  if (bytes == nullptr || size == 0 || AppendLowerUtf8(bytes, size, &text_)) return;
  const std::string converted = PageText(std::string_view(bytes, size));
  AppendLowerUtf8(converted.data(), converted.size(), &text_);
}

int64_t SearchIndex::Find(const std::vector<std::string>& terms, int64_t offset, int64_t limit,
                          std::vector<int64_t>* ids) const {
  // The longest term leads: a scan of the whole buffer for it stops at few
  // rows, and only those rows are looked at for the others.
  const std::string& lead =
      *std::max_element(terms.begin(), terms.end(), [](const std::string& a, const std::string& b) {
        return a.size() < b.size();
      });
  const char* const text = text_.data();
  const size_t size = text_.size();
  int64_t total = 0;
  size_t at = 0;
  auto rowEnd = ends_.begin();
  while (at < size) {
    const void* hit = ::memmem(text + at, size - at, lead.data(), lead.size());
    if (hit == nullptr) break;
    const size_t found = static_cast<size_t>(static_cast<const char*>(hit) - text);
    rowEnd = std::upper_bound(rowEnd, ends_.end(), found);
    const size_t row = static_cast<size_t>(rowEnd - ends_.begin());
    const size_t rowStart = row == 0 ? 0 : ends_[row - 1];
    // Every term is looked for within the row, the lead too: a hit that
    // runs on into the next row is none.
    const std::string_view haystack(text + rowStart, *rowEnd - rowStart);
    const bool all = std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
      return haystack.find(term) != std::string_view::npos;
    });
    if (all) {
      if (total >= offset && total - offset < limit) ids->push_back(ids_[row]);
      ++total;
    }
    at = *rowEnd;
  }
  return total;
}

}  // namespace vantu
