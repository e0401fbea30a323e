/*
 * Fills an offline store for the benchmarks. It saves the account, asks CheckUser for its user ID,
 * and writes the same count of large rows into each of the four lists through a table of
 * member-function pointers under that ID. It then adds one option to each option list and saves a
 * second account with ID 2.
 */
#include "bench/common/BenchStore.h"

#include <json/value.h>

#include "host/store/OfflineService.h"

namespace vantu {
namespace {

// A record of about `bytes` bytes with the fields every list shares.
Json::Value BigRecord(int n, size_t bytes) {
  Json::Value record;
  record["s_HouseNO"] = "NO" + std::to_string(n);
  record["s_CustomerNO"] = "C" + std::to_string(n);
  // The fill letters follow n modulo 26, so neighbouring rows differ.
  record["s_Address"] = std::string(250, static_cast<char>('a' + n % 26));
  record["s_Memo"] = std::string(bytes, static_cast<char>('A' + n % 26));
  return record;
}

}  // namespace

int FillStore(OfflineService& store, size_t kilobytes, const std::string& user, const std::string& password) {
  store.SaveUser(user, password, 1);
  int userId = 0;
  store.CheckUser(user, password, &userId);
  const size_t rowBytes = 1000;
  // Each row is counted as its 1000-byte memo plus about 300 bytes for the other fields, and a
  // quarter of the size goes to each list. So 256 KB gives 262144/4/1300 = 50 rows per list, and
  // 100 MB gives 20164.
  const size_t rowsPerList = kilobytes * 1024 / 4 / (rowBytes + 300);
  bool (OfflineService::*writers[])(int, const Json::Value&) = {
      &OfflineService::SaveRentHouses, &OfflineService::SaveSaleHouses, &OfflineService::SaveRentCustomers,
      &OfflineService::SaveSaleCustomers};
  for (auto writer : writers) {
    Json::Value records(Json::arrayValue);
    for (size_t i = 0; i < rowsPerList; ++i) records.append(BigRecord(static_cast<int>(i), rowBytes));
    (store.*writer)(userId, records);
  }
  Json::Value option;
  option["s_PropertyName"] = "x";
  option["s_ItemCode"] = "HouseUsage";
  Json::Value options(Json::arrayValue);
  options.append(option);
  store.SavePropertyCommon(options);
  store.SavePropertyRegion(options);
  store.SaveUser("other", "x", 2);
  return userId;
}

}  // namespace vantu
