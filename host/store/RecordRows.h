#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "schema/OfflineSchema.h"

namespace vantu {

// Downloaded records of one table reduced to what the table stores: for
// each record the texts of the columns that record members fill, in the
// table's column order, all in one buffer. A list page's records are taken
// out of their parsed document as they come, so the parsed form (about ten
// times the text) lives for one page only, and the writer binds the texts as
// they lie, with no per-row work but SQLite's.
//
// The text of each column is RecordWriter::MemberText of the record member
// that fills it (missing members the empty text). Not shared between threads.
class RecordRows {
 public:
  explicit RecordRows(const TableSchema& table);

  const TableSchema& table() const { return *table_; }
  // Columns a row holds texts for: every column with a member.
  size_t columns() const { return columnCount_; }
  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  // Bytes held (texts and their bounds).
  size_t bytes() const {
    return texts_.capacity() + rowStarts_.capacity() * sizeof(RowStart) + ends_.capacity() * sizeof(uint16_t) +
           wideEnds_.capacity() * sizeof(uint32_t);
  }

  // Adds the row of `record`. False, and nothing added, when `record` is not
  // an object or the rows would pass 4 GiB of text.
  bool Append(const Json::Value& record);

  // The position among columns() of the column that the record member
  // `name` (`length` bytes) fills, or -1 when no column reads that member.
  int ColumnOf(const char* name, size_t length) const;
  // Adds a row whose texts are given in column order (columns() entries),
  // as a reader that never builds the record calls it. The texts are copied.
  // False, and nothing added, when the rows would pass 4 GiB of text.
  bool AppendTexts(const std::pair<const char*, int>* texts);
  // Drops every row from `row` on (a reader giving up on a page takes back
  // the rows it added).
  void DropRowsFrom(size_t row);

  // The text of column `column` (0 .. columns()-1, in column order) of row `row`.
  const char* Text(size_t row, size_t column, int* length) const {
    const RowStart& start = rowStarts_[row];
    uint32_t begin = 0;
    uint32_t end = 0;
    if (start.wide == kNarrowRow) {
      const uint16_t* ends = &ends_[row * columnCount_];
      begin = column == 0 ? 0 : ends[column - 1];
      end = ends[column];
    } else {
      const uint32_t* ends = &wideEnds_[start.wide * columnCount_];
      begin = column == 0 ? 0 : ends[column - 1];
      end = ends[column];
    }
    *length = static_cast<int>(end - begin);
    return texts_.data() + start.start + begin;
  }

  // Room for `rows` rows about as long as the first one added after this
  // call, so that a list grows its buffers once instead of doubling them.
  void Reserve(size_t rows);

  void Clear();

 private:
  struct Field {
    std::string member;
    size_t column;  // position among the columns with a member
  };

  const TableSchema* table_;
  size_t columnCount_ = 0;
  // Sorted by member name in the order a JSON object keeps its members, so
  // one walk over both finds every member.
  std::vector<Field> fields_;
  size_t rows_ = 0;
  size_t expectedRows_ = 0;  // set by Reserve until the next row is added
  // Where a row's texts begin in texts_, and where its text ends are.
  struct RowStart {
    uint32_t start;
    uint32_t wide;  // kNarrowRow, or the row's place in wideEnds_ (in rows)
  };
  static constexpr uint32_t kNarrowRow = UINT32_MAX;

  std::string texts_;
  std::vector<RowStart> rowStarts_;
  // The end of each text from its row's start, row by row: two bytes where
  // four would double the bounds of a page's short texts. A row whose texts
  // pass 64 KiB together keeps its ends in wideEnds_ (its entries here are
  // unused).
  std::vector<uint16_t> ends_;
  std::vector<uint32_t> wideEnds_;
  // One record's texts before they are laid out in column order.
  std::vector<std::pair<const char*, int>> pending_;
  std::string scratch_;  // numbers' texts of the record being added
};

}  // namespace vantu
