#include "host/store/RecordRows.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "schema/OfflineSchema.h"
#include "testing/RecordRowsTexts.h"

namespace vantu {
namespace {

// One row's texts: short ones naming row and column, and in column 1 a text
// that makes the row's texts `rowBytes` long together.
std::vector<std::string> RowTexts(const RecordRows& rows, size_t row, size_t rowBytes) {
  std::vector<std::string> texts(rows.columns());
  size_t used = 0;
  for (size_t column = 0; column < texts.size(); ++column) {
    if (column == 1) continue;
    texts[column] = column % 3 == 0 ? std::string() : std::to_string(row) + "/" + std::to_string(column);
    used += texts[column].size();
  }
  EXPECT_LT(used, rowBytes);
  texts[1] = std::string(rowBytes - used, static_cast<char>('a' + row % 26));
  return texts;
}

void Append(RecordRows* rows, const std::vector<std::string>& texts) {
  std::vector<std::pair<const char*, int>> pairs;
  for (const std::string& text : texts) pairs.emplace_back(text.data(), static_cast<int>(text.size()));
  ASSERT_TRUE(rows->AppendTexts(pairs.data()));
}

void ExpectRows(const RecordRows& rows, const std::vector<std::vector<std::string>>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  const std::vector<std::string> texts = AllTexts(rows);
  ASSERT_EQ(texts.size(), expected.size() * rows.columns());
  for (size_t i = 0; i < texts.size(); ++i) {
    const size_t row = i / rows.columns();
    const size_t column = i % rows.columns();
    ASSERT_EQ(texts[i], expected[row][column]) << "row " << row << " column " << column;
  }
}

TEST(RecordRowsTest, RowsOfAnyLengthKeepTheirTextsAndDropCleanly) {
  RecordRows rows(OfflineSchema::Table(OfflineTable::kRentHouse));
  ASSERT_GT(rows.columns(), 3u);
  // Around the 64 KiB a row's short bounds can tell, and far beyond it.
  const size_t sizes[] = {1000, 65535, 65536, 2000, 300000, 65535, 70000};
  std::vector<std::vector<std::string>> expected;
  for (size_t row = 0; row < sizeof sizes / sizeof *sizes; ++row) {
    expected.push_back(RowTexts(rows, row, sizes[row]));
    Append(&rows, expected.back());
  }
  ExpectRows(rows, expected);

  // Dropping from a narrow row before wide ones, then adding again.
  for (size_t from : {size_t{3}, size_t{2}, size_t{0}}) {
    SCOPED_TRACE(from);
    rows.DropRowsFrom(from);
    expected.resize(from);
    ExpectRows(rows, expected);
    for (size_t row = from; row < from + 3; ++row) {
      expected.push_back(RowTexts(rows, row + 7, sizes[(row + 2) % 7]));
      Append(&rows, expected.back());
    }
    ExpectRows(rows, expected);
  }
}

}  // namespace
}  // namespace vantu
