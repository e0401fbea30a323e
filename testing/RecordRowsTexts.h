#pragma once

// Every text a RecordRows holds, row by row and column by column: what tests
// and fuzz targets compare. Header only: the includer links the store.

#include <string>
#include <vector>

#include "host/store/RecordRows.h"

namespace vantu {

inline std::vector<std::string> AllTexts(const RecordRows& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size() * rows.columns());
  for (size_t row = 0; row < rows.size(); ++row) {
    for (size_t column = 0; column < rows.columns(); ++column) {
      int length = 0;
      const char* text = rows.Text(row, column, &length);
      texts.emplace_back(text, static_cast<size_t>(length));
    }
  }
  return texts;
}

}  // namespace vantu
