/*
 * Builds the packed row store. The constructor sorts the table's member-bearing columns by member
 * name. Append pairs a JSON object's members with those columns in one merge walk and passes
 * column-ordered texts to AppendTexts. AppendTexts copies the texts into one buffer and records
 * each row's start and each column's end offset. Ends take two bytes for rows up to 65535 bytes,
 * and four bytes in a separate vector beyond that. DropRowsFrom and Clear undo appends, and
 * Reserve sizes the buffers from the next row added.
 */
#include "host/store/RecordRows.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "host/store/RecordWriter.h"

namespace vantu {

namespace {

// Byte order first, then the shorter first: the order of a JSON object's
// members (and of std::string).
int CompareNames(const std::string& name, const char* begin, const char* end) {
  const size_t length = static_cast<size_t>(end - begin);
  // memcmp compares bytes as unsigned, which matches std::string's ordering used by the sort in
  // the constructor. For example, "ab" sorts before "abc" through the length test below.
  int byBytes = std::memcmp(name.data(), begin, std::min(name.size(), length));
  if (byBytes != 0) return byBytes;
  if (name.size() == length) return 0;
  return name.size() < length ? -1 : 1;
}

}  // namespace

RecordRows::RecordRows(const TableSchema& table) : table_(&table) {
  for (const ColumnSchema& column : table.columns) {
    // Column numbers count only columns with a member, so a table whose second column has none
    // maps its third column to 1.
    if (!column.member.empty()) fields_.push_back({column.member, columnCount_++});
  }
  // Sorting after numbering keeps each field's column position while ordering the names for the
  // merge walk and for ColumnOf's binary search.
  std::sort(fields_.begin(), fields_.end(), [](const Field& a, const Field& b) { return a.member < b.member; });
  pending_.resize(columnCount_);
}

bool RecordRows::Append(const Json::Value& record) {
  if (record.type() != Json::objectValue) return false;
  // Resets every column to the empty text, so a member missing from this record leaves its column
  // empty rather than holding the previous record's text.
  std::fill(pending_.begin(), pending_.end(), std::make_pair("", 0));
  // Numbers get their text in scratch_; its size is known in advance (a
  // number's text is short), so pointers into it stay valid while it fills.
  scratch_.clear();
  scratch_.reserve(fields_.size() * 32);
  std::string number;
  size_t next = 0;  // first field not looked for yet
  const auto end = record.end();
  // Members and fields are both in name order: one walk pairs them up.
  for (auto member = record.begin(); member != end && next < fields_.size(); ++member) {
    const char* nameEnd = nullptr;
    const char* name = member.memberName(&nameEnd);
    int order = CompareNames(fields_[next].member, name, nameEnd);
    while (order < 0 && ++next < fields_.size()) order = CompareNames(fields_[next].member, name, nameEnd);
    if (next == fields_.size() || order != 0) continue;
    const char* text = nullptr;
    int length = 0;
    RecordWriter::MemberText(&*member, &number, &text, &length);
    // The text points into number, which the next member overwrites, so it is moved into scratch_
    // first.
    if (text == number.c_str()) {
      const size_t at = scratch_.size();
      scratch_.append(number);
      text = scratch_.data() + at;
    }
    // Advancing next after a match means a field is filled at most once.
    pending_[fields_[next++].column] = {text, length};
  }
  return AppendTexts(pending_.data());
}

int RecordRows::ColumnOf(const char* name, size_t length) const {
  size_t low = 0;
  size_t high = fields_.size();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    const int order = CompareNames(fields_[middle].member, name, name + length);
    if (order == 0) return static_cast<int>(fields_[middle].column);
    // A negative order means the field's name sorts before the one sought, so the search moves
    // right.
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

bool RecordRows::AppendTexts(const std::pair<const char*, int>* texts) {
  size_t rowBytes = 0;
  for (size_t i = 0; i < columnCount_; ++i) rowBytes += static_cast<size_t>(texts[i].second);
  // Offsets are uint32_t, so the total text must stay within 2^32-1 bytes. The check runs before
  // anything is written, so a refusal leaves the rows unchanged.
  if (texts_.size() + rowBytes > std::numeric_limits<uint32_t>::max()) return false;
  // The first row after Reserve sets the estimate: its length plus 16, times the expected rows,
  // capped at the 32-bit limit. The estimate is applied once and then cleared.
  if (expectedRows_ > 0) {
    texts_.reserve(texts_.size() +
                   std::min<size_t>((rowBytes + 16) * expectedRows_, std::numeric_limits<uint32_t>::max()));
    expectedRows_ = 0;
  }
  RowStart start{static_cast<uint32_t>(texts_.size()), kNarrowRow};
  // A row of 65536 bytes would wrap a uint16_t end to 0, so it takes wide ends.
  const bool wide = rowBytes > std::numeric_limits<uint16_t>::max();
  // The row's place is the number of wide rows before it, since each wide row adds columnCount_
  // entries.
  if (wide) start.wide = static_cast<uint32_t>(wideEnds_.size() / columnCount_);
  uint32_t end = 0;
  for (size_t i = 0; i < columnCount_; ++i) {
    texts_.append(texts[i].first, static_cast<size_t>(texts[i].second));
    end += static_cast<uint32_t>(texts[i].second);
    if (wide) {
      // A placeholder keeps ends_ at columnCount_ entries per row, so Text can index a narrow
      // row's ends by row times columnCount_ whatever came before it.
      ends_.push_back(0);
      wideEnds_.push_back(end);
    } else {
      ends_.push_back(static_cast<uint16_t>(end));
    }
  }
  rowStarts_.push_back(start);
  ++rows_;
  return true;
}

void RecordRows::DropRowsFrom(size_t row) {
  if (row >= rows_) return;
  // Rows sit in texts_ in order, so cutting at the first dropped row's start removes exactly the
  // dropped texts.
  texts_.resize(rowStarts_[row].start);
  // Wide rows take their places in wideEnds_ in row order: the first one
  // dropped ends what stays.
  for (size_t dropped = row; dropped < rows_; ++dropped) {
    if (rowStarts_[dropped].wide != kNarrowRow) {
      wideEnds_.resize(rowStarts_[dropped].wide * columnCount_);
      break;
    }
  }
  // Every row has columnCount_ entries in ends_, so this truncation holds for narrow and wide rows
  // alike.
  ends_.resize(row * columnCount_);
  rowStarts_.resize(row);
  rows_ = row;
}

void RecordRows::Reserve(size_t rows) {
  ends_.reserve(ends_.size() + rows * columnCount_);
  rowStarts_.reserve(rowStarts_.size() + rows);
  expectedRows_ = rows;
}

void RecordRows::Clear() {
  rows_ = 0;
  // Swapping with empty containers releases their storage, so bytes() falls to zero, which clear()
  // alone would not do.
  std::string().swap(texts_);
  std::vector<RowStart>().swap(rowStarts_);
  std::vector<uint16_t>().swap(ends_);
  std::vector<uint32_t>().swap(wideEnds_);
}

}  // namespace vantu
