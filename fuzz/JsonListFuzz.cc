// The cloud's JSON list answers as the download takes them: the records of
// "DOC"/"Output"/"Item" (AppendJsonItems), then written as rows of every
// record table through their column texts (RecordRows) by the row writer
// (RecordWriter), on an in-memory database.
// Properties: no answer gives more than kMaxItemsPerAnswer records nor
// touches the records already held; every object record becomes one row
// whose columns hold exactly the text of the record's members.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "document/DocumentLimits.h"
#include "document/JsonAnswer.h"
#include "fuzz/FuzzSupport.h"
#include "schema/OfflineSchema.h"
#include "host/store/RecordRows.h"
#include "host/store/RecordWriter.h"
#include "host/store/SqliteDb.h"
#include "host/store/SqliteQuery.h"

namespace vantu {
namespace {

constexpr int kUserId = 7;

std::unique_ptr<SqliteDb> gDb;

// The table with the columns of `table` but no declared types: SQLite then
// keeps every bound text as it is (a declared INTEGER column would turn
// "1.0" into 1), so the rows show exactly what the writer bound.
std::string TypelessTable(const TableSchema& table) {
  std::string sql = "CREATE TABLE " + table.name + " (ID INTEGER PRIMARY KEY";
  for (size_t column = 1; column < table.columns.size(); ++column) sql += ", " + table.columns[column].name;
  return sql + ")";
}

// The text the writer must have stored for `member` of `record`, looked up
// by name rather than by the writer's walk over both sorted lists.
std::string ExpectedText(const Json::Value& record, const std::string& member) {
  const Json::Value* value = record.find(member.data(), member.data() + member.size());
  std::string scratch;
  const char* text = nullptr;
  int length = 0;
  RecordWriter::MemberText(value, &scratch, &text, &length);
  FUZZ_CHECK(text != nullptr && length >= 0);
  return std::string(text, static_cast<size_t>(length));
}

// Writes the object records into `table` and reads every row back.
void CheckRows(const TableSchema& table, const Json::Value& records) {
  gDb->ExecUpdate("BEGIN");
  RecordRows texts(table);
  Json::ArrayIndex objects = 0;
  for (const Json::Value& record : records) {
    if (record.type() != Json::objectValue) continue;
    FUZZ_CHECK(texts.Append(record));
    ++objects;
  }
  RecordWriter writer(*gDb, table);
  writer.Insert(texts, kUserId);
  writer.Finish();

  SqliteQuery rows = gDb->ExecQuery(("SELECT " + table.columnList + " FROM " + table.name + " ORDER BY ID").c_str());
  for (const Json::Value& record : records) {
    if (record.type() != Json::objectValue) continue;
    FUZZ_CHECK(!rows.AtEnd());
    for (size_t column = 1; column < table.columns.size(); ++column) {  // after "ID"
      const ColumnSchema& schema = table.columns[column];
      const char* stored = rows.FieldText(static_cast<int>(column));
      const std::string text = stored != nullptr ? stored : "";
      if (schema.member.empty()) {
        FUZZ_CHECK(text == std::to_string(kUserId));
      } else {
        FUZZ_CHECK(text == ExpectedText(record, schema.member));
      }
    }
    rows.NextRow();
    --objects;
  }
  FUZZ_CHECK(rows.AtEnd() && objects == 0);
  rows.Finalize();
  gDb->ExecUpdate("ROLLBACK");
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace vantu;
  QuietLogs();
  gDb = std::make_unique<SqliteDb>();
  gDb->OpenMemoryImage();
  for (const TableSchema& table : OfflineSchema::Tables()) gDb->ExecUpdate(TypelessTable(table).c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  const std::string answer(reinterpret_cast<const char*>(data), size);
  Json::Value records(Json::arrayValue);
  records.append("held before");
  AppendJsonItems(answer, &records);
  FUZZ_CHECK(records.size() <= 1 + kMaxItemsPerAnswer);
  FUZZ_CHECK(records[0] == Json::Value("held before"));

  // One record table per input (the input's size picks it): the writer is
  // the same for all, and a table's statement costs more than most inputs.
  static const OfflineTable kRecordTables[] = {OfflineTable::kRentHouse, OfflineTable::kRentCustomer,
                                               OfflineTable::kSaleHouse, OfflineTable::kSaleCustomer,
                                               OfflineTable::kPropertyCommon, OfflineTable::kPropertyRegion};
  CheckRows(OfflineSchema::Table(kRecordTables[size % 6]), records);
  return 0;
}
