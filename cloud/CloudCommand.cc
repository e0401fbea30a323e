#include "cloud/CloudCommand.h"

#include <cstdio>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "document/Cipher.h"
#include "document/XmlDocument.h"

namespace vantu {
namespace {

std::string BuildInput(DataProc& dataProc, const std::string& name, const CommandFieldMap& fields) {
  return FillXmlFields(dataProc.BuildCommandInput(name), fields);
}

}  // namespace

std::string CallCloudCommand(DataProc& dataProc, WebServiceClient& client, const std::string& name,
                             const CommandFieldMap& fields) {
  const std::string cipher = DesEncryptToHex(name, CommandKey());
  const std::string input = BuildInput(dataProc, name, fields);
  return client.DoCommand(cipher, input);
}

std::string CallTerminalOperation(DataProc& dataProc, WebServiceClient& client, const std::string& operation,
                                  const CommandFieldMap& fields) {
  if (operation == "Terminal_GetAccessFlag") return client.Terminal_GetAccessFlag();

  using ListCall = std::string (WebServiceClient::*)(const std::string&);
  ListCall call = nullptr;
  if (operation == "Terminal_GetRentHouseListByXY") {
    call = &WebServiceClient::Terminal_GetRentHouseListByXY;
  } else if (operation == "Terminal_GetSaleHouseListByXY") {
    call = &WebServiceClient::Terminal_GetSaleHouseListByXY;
  } else if (operation == "Terminal_GetRentCustomerList") {
    call = &WebServiceClient::Terminal_GetRentCustomerList;
  } else if (operation == "Terminal_GetSaleCustomerList") {
    call = &WebServiceClient::Terminal_GetSaleCustomerList;
  } else {
    std::fprintf(stderr, "Cloud call %s: no such operation\n", operation.c_str());
    return std::string();
  }
  return (client.*call)(BuildInput(dataProc, operation, fields));
}

}  // namespace vantu
