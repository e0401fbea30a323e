#pragma once

#include <string>

namespace vantu {

// The cloud's list operations: the Terminal operations whose result is a
// JSON list, {"DOC":{"Output":{"Item":[{...}, ...]}}}. Each has one name,
// kept in one table (ListOperationName): the SOAP operation, its action and
// elements, the name of its input template in the command file, and what the
// stand-in cloud and its journal call it.
enum class ListOperation {
  kRentHouses,     // "Terminal_GetRentHouseListByXY"
  kSaleHouses,     // "Terminal_GetSaleHouseListByXY"
  kRentCustomers,  // "Terminal_GetRentCustomerList"
  kSaleCustomers,  // "Terminal_GetSaleCustomerList"
  kAccessFlags,    // "Terminal_GetAccessFlag": takes no input
};

constexpr int kListOperationCount = 5;

// The operation's name (see above); never null.
const char* ListOperationName(ListOperation operation);

// The operation named `name`; false when no list operation has that name.
bool FindListOperation(const std::string& name, ListOperation* operation);

// True for the operations that are sent with an input document (every one
// but kAccessFlags).
inline bool TakesInput(ListOperation operation) { return operation != ListOperation::kAccessFlags; }

}  // namespace vantu
