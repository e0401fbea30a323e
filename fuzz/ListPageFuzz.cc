// The cloud's JSON list pages as the download reads them: straight into the
// column texts (ReadListPage), checked against the parsed path
// (AppendJsonItems, then RecordRows::Append for each record).
// Properties: a page the reader takes, the parsed path takes too, with the
// very same texts; a page the reader gives up on leaves the rows it was
// given as they were.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/JsonAnswer.h"
#include "fuzz/FuzzSupport.h"
#include "host/store/ListPageReader.h"
#include "schema/OfflineSchema.h"
#include "host/store/RecordRows.h"
#include "testing/RecordRowsTexts.h"

namespace vantu {
namespace {

// Rows that hold one row already, as a list does after its first page.
RecordRows HeldRows(const TableSchema& table) {
  RecordRows rows(table);
  Json::Value held;
  held["s_HouseNO"] = "held before";
  held["s_CustomerNO"] = "held before";
  rows.Append(held);
  return rows;
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantu::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  const std::string page(reinterpret_cast<const char*>(data), size);
  static const OfflineTable kListTables[] = {OfflineTable::kRentHouse, OfflineTable::kRentCustomer,
                                             OfflineTable::kSaleHouse, OfflineTable::kSaleCustomer};
  const TableSchema& table = OfflineSchema::Table(kListTables[size % 4]);

  RecordRows fast = HeldRows(table);
  const std::vector<std::string> before = AllTexts(fast);
  if (!ReadListPage(page, &fast)) {
    FUZZ_CHECK(AllTexts(fast) == before);
    return 0;
  }
  RecordRows parsed = HeldRows(table);
  Json::Value records(Json::arrayValue);
  FUZZ_CHECK(AppendJsonItems(page, &records));
  for (const Json::Value& record : records) parsed.Append(record);
  FUZZ_CHECK(AllTexts(fast) == AllTexts(parsed));
  return 0;
}
