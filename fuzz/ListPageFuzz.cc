// The cloud's JSON list pages as the download reads them: straight into the
// column texts by simdjson's on-demand reader (ListPageReader::ReadDirect),
// checked against jsoncpp's parsed path (AppendJsonItems, then
// RecordRows::Append for each record).
// Properties: a page the direct reading takes, the parsed path takes too,
// with the very same texts; a page it declines leaves the rows it was given
// as they were; the reader's choice between the two (Read) ends as the
// parsed path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/JsonAnswer.h"
#include "fuzz/FuzzSupport.h"
#include "schema/OfflineSchema.h"
#include "host/store/RecordRows.h"
#include "host/unit/ListPageReader.h"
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

  static ListPageReader reader;  // keeps its buffers, as the download's does

  RecordRows parsed = HeldRows(table);
  const std::vector<std::string> before = AllTexts(parsed);
  Json::Value records(Json::arrayValue);
  const bool parsedRead = AppendJsonItems(page, &records);
  for (const Json::Value& record : records) parsed.Append(record);

  RecordRows read = HeldRows(table);
  FUZZ_CHECK(reader.Read(page, &read) == parsedRead);
  FUZZ_CHECK(AllTexts(read) == (parsedRead ? AllTexts(parsed) : before));

  RecordRows fast = HeldRows(table);
  if (!reader.ReadDirect(page, &fast)) {
    FUZZ_CHECK(AllTexts(fast) == before);
    return 0;
  }
  FUZZ_CHECK(parsedRead);
  FUZZ_CHECK(AllTexts(fast) == AllTexts(parsed));
  return 0;
}
