#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantu {

// The search columns of one table's rows, held in memory, which every search
// of the list scans: what a person types to find a house or a customer
// (numbers, names, phones, places, notes). One buffer for all rows (a list of
// 100,000 houses takes about 25 MB): each row's columns as UTF-8 (GBK texts
// converted) with ASCII letters in lower case, 0x1F after each column.
//
// Built by Read, then only read: one index may be read by several threads.
class SearchIndex {
 public:
  // The columns searched in `table` (one of the seven).
  static const std::vector<std::string>& ColumnsOf(const std::string& table);

  // Reads the search columns of every row of `table` from `db`, in the order
  // of their row IDs. False with SQLite's message when the read fails (also
  // when it is interrupted); `*index` then holds no rows.
  // REQUIRES: the file passed its table check (OfflineFile.h).
  static bool Read(sqlite3* db, const std::string& table, SearchIndex* index, std::string* error);

  size_t rows() const { return ids_.size(); }
  int64_t IdAt(size_t row) const { return ids_[row]; }

  // Counts the rows that hold every one of `terms` (lower-case ASCII, none
  // empty, at least one), and gives the IDs of those from the `offset`th
  // match on, at most `limit` of them, in row ID order.
  int64_t Find(const std::vector<std::string>& terms, int64_t offset, int64_t limit,
               std::vector<int64_t>* ids) const;

 private:
  void AppendColumn(const char* bytes, size_t size);

  std::vector<int64_t> ids_;   // ascending
  std::vector<size_t> ends_;   // where each row's text ends in text_
  std::string text_;
};

}  // namespace vantu
