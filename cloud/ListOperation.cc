/*
 * Maps each ListOperation to its cloud name through one table indexed by the enum's value, and a
 * name back to its operation by a linear search of that table, so the table's order must follow
 * the enum's.
 */
#include "cloud/ListOperation.h"

namespace vantu {

namespace {

// In the order of the enum.
const char* const kNames[kListOperationCount] = {
    "Terminal_GetRentHouseListByXY", "Terminal_GetSaleHouseListByXY", "Terminal_GetRentCustomerList",
    "Terminal_GetSaleCustomerList",  "Terminal_GetAccessFlag",
};

}  // namespace

const char* ListOperationName(ListOperation operation) { return kNames[static_cast<int>(operation)]; }

bool FindListOperation(const std::string& name, ListOperation* operation) {
  for (int i = 0; i < kListOperationCount; ++i) {
    if (name == kNames[i]) {
      *operation = static_cast<ListOperation>(i);
      return true;
    }
  }
  return false;
}

}  // namespace vantu
