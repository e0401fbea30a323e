#include "host/store/RecordWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/store/SqliteDb.h"

namespace vantu {

namespace {

// Shortest "%.*g" text that reads back as the same double.
std::string RealText(double value) {
  if (!std::isfinite(value)) return std::string();
  char buffer[32];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof(buffer), "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

// Byte order first, then the shorter first: the order of a JSON object's
// members (and of std::string).
int CompareNames(const std::string& name, const char* begin, const char* end) {
  const size_t length = static_cast<size_t>(end - begin);
  int byBytes = std::memcmp(name.data(), begin, std::min(name.size(), length));
  if (byBytes != 0) return byBytes;
  if (name.size() == length) return 0;
  return name.size() < length ? -1 : 1;
}

}  // namespace

RecordWriter::RecordWriter(SqliteDb& db, const TableSchema& table)
    : statement_(db.Prepare(table.insertSql.c_str())), userIdParameter_(0) {
  for (const ColumnSchema& column : table.columns) {
    if (column.name == "ID") continue;
    int parameter = statement_.ParamIndex((":" + column.name).c_str());
    if (column.member.empty()) {
      userIdParameter_ = parameter;
    } else {
      fields_.push_back({column.member, parameter, std::string()});
    }
  }
  std::sort(fields_.begin(), fields_.end(),
            [](const Field& a, const Field& b) { return a.member < b.member; });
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

void RecordWriter::Bind(Field& field, const Json::Value* member) {
  const char* text = nullptr;
  int length = 0;
  MemberText(member, &field.scratch, &text, &length);
  // No copy: the text lives in the record or in the field until the row is
  // written and the next record binds anew.
  statement_.BindTextNoCopy(field.parameter, text, length);
}

void RecordWriter::Insert(const Json::Value& record, int userId) {
  if (userIdParameter_ != 0) statement_.BindInt(userIdParameter_, userId);
  size_t next = 0;  // first field not bound yet
  if (record.type() == Json::objectValue) {
    // Members and fields are both in name order: one walk pairs them up.
    const auto end = record.end();
    for (auto member = record.begin(); member != end && next < fields_.size(); ++member) {
      const char* nameEnd = nullptr;
      const char* name = member.memberName(&nameEnd);
      int order = CompareNames(fields_[next].member, name, nameEnd);
      while (order < 0) {
        Bind(fields_[next], nullptr);  // the record lacks this member
        if (++next == fields_.size()) break;
        order = CompareNames(fields_[next].member, name, nameEnd);
      }
      if (order == 0) Bind(fields_[next++], &*member);
    }
  }
  for (; next < fields_.size(); ++next) Bind(fields_[next], nullptr);
  statement_.Execute();
  statement_.Reset();
}

void RecordWriter::Finish() { statement_.Finalize(); }

}  // namespace vantu
