/*
 * Binds and runs one prepared INSERT per record to store downloaded rows in a table. The
 * constructor resolves each column's named parameter once, so Insert only binds and executes.
 * MemberText turns a JSON member into the text that RecordRows hands back for each cell. Finish
 * finalizes the statement, which lets its connection close.
 */
#include "host/store/RecordWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/store/RecordRows.h"
#include "host/store/SqliteDb.h"

namespace vantu {

namespace {

// Shortest "%.*g" text that reads back as the same double.
std::string RealText(double value) {
  // Infinity and NaN have no round-trip text and are stored as the empty text.
  if (!std::isfinite(value)) return std::string();
  char buffer[32];
  // 15 digits suffice for most values and 17 for every double. For 0.1 the first try gives "0.1".
  // For 0.1+0.2, 15 and 16 digits give "0.3", which reads back differently, so 17 gives
  // "0.30000000000000004".
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof(buffer), "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

}  // namespace

RecordWriter::RecordWriter(SqliteDb& db, const TableSchema& table)
    : statement_(db.Prepare(table.insertSql.c_str())), userIdParameter_(0) {
  for (const ColumnSchema& column : table.columns) {
    // "ID" gets no parameter, so the column is left to the INSERT itself.
    if (column.name == "ID") continue;
    int parameter = statement_.ParamIndex((":" + column.name).c_str());
    // A column with no member is the user-ID column; the rest keep column order, so parameters_[c]
    // matches rows.Text(row, c).
    if (column.member.empty()) {
      userIdParameter_ = parameter;
    } else {
      parameters_.push_back(parameter);
    }
  }
}

void RecordWriter::MemberText(const Json::Value* value, std::string* scratch, const char** text,
                              int* length) {
  *text = "";
  *length = 0;
  if (value == nullptr) return;
  switch (value->type()) {
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value->getString(&begin, &end) && begin != nullptr) {
        *text = begin;
        *length = static_cast<int>(strnlen(begin, static_cast<size_t>(end - begin)));
      }
      return;
    }
    case Json::booleanValue:
      *text = value->asBool() ? "true" : "false";
      *length = static_cast<int>(std::strlen(*text));
      return;
    case Json::intValue:
      *scratch = std::to_string(value->asLargestInt());
      break;
    case Json::uintValue:
      *scratch = std::to_string(value->asLargestUInt());
      break;
    case Json::realValue:
      *scratch = RealText(value->asDouble());
      break;
    default:  // null, array, object
      return;
  }
  *text = scratch->c_str();
  *length = static_cast<int>(scratch->size());
}

void RecordWriter::Insert(const RecordRows& rows, int userId) {
  const size_t columns = parameters_.size();
  for (size_t row = 0; row < rows.size(); ++row) {
    // The user ID stays bound from one row to the next (a reset keeps
    // bindings); the texts are bound where they lie until the row is written.
    if (userIdParameter_ != 0 && row == 0) statement_.BindInt(userIdParameter_, userId);
    for (size_t column = 0; column < columns; ++column) {
      int length = 0;
      const char* text = rows.Text(row, column, &length);
      // No copy is made, so `rows` must stay unchanged until Execute returns.
      statement_.BindTextNoCopy(parameters_[column], text, length);
    }
    statement_.Execute();
  }
}

void RecordWriter::Finish() { statement_.Finalize(); }

}  // namespace vantu
