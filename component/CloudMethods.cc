#include "component/CloudMethods.h"

#include <glog/logging.h>
#include <json/value.h>
#include <json/writer.h>

#include "cloud/CloudCommand.h"
#include "config/DataProc.h"
#include "document/JsonAnswer.h"
#include "document/XmlDocument.h"
#include "protocol/TerminalProtocol.h"
#include "text/CodePage.h"
#include "text/TextUtil.h"

namespace vantu {
namespace {

// The messages the user interface shows, in the component's narrow GBK.
const char kRegisterNetworkError[] =  // "网络错误，注册失败"
    "\xcd\xf8\xc2\xe7\xb4\xed\xce\xf3\xa3\xac\xd7\xa2\xb2\xe1\xca\xa7\xb0\xdc";
const char kFindPasswordNetworkError[] = "\xcd\xf8\xc2\xe7\xb4\xed\xce\xf3\xa3\xa1";  // "网络错误！"
const char kFindPasswordFailure[] = "\xd5\xd2\xbb\xd8\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3\xa1\xa3";  // "找回密码错误。"
const char kInputParseError[] = "\xca\xfd\xbe\xdd\xbd\xe2\xce\xf6\xb4\xed\xce\xf3\xa3\xa1";  // "数据解析错误！"

// The user interface's JSON document (narrow GBK) read as UTF-8. False when
// it is not a JSON object: the interface always sends an object of strings,
// and anything else would only send an empty request.
bool ParseInput(const std::string& info, Json::Value* doc) {
  return ParseJsonAnswer(GbkToUtf8(info), doc) && doc->isObject();
}

// A member of the input as text: a string up to its first NUL (where the
// command document's text ends), a number or boolean as its text, anything
// else (missing included) as "".
std::string Member(const Json::Value& doc, const char* name) {
  const Json::Value& value = doc[name];
  if (value.isString()) return value.asCString();
  if (value.isNumeric() || value.isBool()) return value.asString();
  return std::string();
}

// A styled JSON text. The values are UTF-8, so the writer spells every
// character beyond ASCII as a \u escape and the text is valid GBK as it is.
std::string StyledJson(const Json::Value& value) { return Json::StyledWriter().write(value); }

// The list operation of a kind of getOfflineDataCommand; false for a kind
// outside 1..4.
bool OfflineOperation(int kind, ListOperation* operation) {
  static const ListOperation kKinds[] = {ListOperation::kRentHouses, ListOperation::kRentCustomers,
                                         ListOperation::kSaleHouses, ListOperation::kSaleCustomers};
  if (kind < 1 || kind > 4) return false;
  *operation = kKinds[kind - 1];
  return true;
}

}  // namespace

CloudMethods::CloudMethods(DataProc& dataProc, WebServiceClient& client) : dataProc_(dataProc), client_(client) {}

std::string CloudMethods::Call(const std::string& command, const CommandFieldMap& fields) {
  return CallCloudCommand(dataProc_, client_, command, fields);
}

bool CloudMethods::RegisterHost(const std::string& info, std::string* message) {
  LOG(INFO) << "Reg host";
  message->clear();
  Json::Value doc;
  if (!ParseInput(info, &doc)) return false;

  const std::string result = Call("HostMachine.Add", {
      {"s_ApplyPerson", Member(doc, "Name")},
      {"s_Dept", Member(doc, "Dept")},
      {"s_ApplyPersonPhone", Member(doc, "Phone")},
      {"s_Memo", Member(doc, "Memo")},
      {"s_HostIdentity", dataProc_.GetHostIdentity()},
      {"s_HostIP", JoinStrings(dataProc_.GetAdapterAddresses(), ",")},
      {"s_HostPort", IntToString(kTerminalTcpPort)},
      {"s_Name", GbkToUtf8(dataProc_.GetHostName())},
  });
  if (IsResultSuccess(result)) return true;

  std::string error = GetResultError(result);
  if (error.empty()) error = kRegisterNetworkError;  // no answer, or one without a reason
  *message = error;
  LOG(ERROR) << "Reg host: " << error;
  return false;
}

bool CloudMethods::FindPassword(const std::string& info, std::string* message) {
  LOG(INFO) << "Find password";
  message->clear();
  const std::string company = dataProc_.GetCompanyId();
  Json::Value doc;
  if (!ParseInput(info, &doc)) {
    *message = kInputParseError;
    return false;
  }

  const std::string result = Call("Letter.GetPWDWrite", {
      {"iCompany", company},
      {"sUserName", Member(doc, "Account")},
      {"sName", Member(doc, "Name")},
      {"sShopName", Member(doc, "Dept")},
      {"sPhone", Member(doc, "Phone")},
      {"sRemark", Member(doc, "Memo")},
  });
  if (IsResultSuccess(result)) return true;

  std::string error = GetResultError(result);
  if (error.empty()) error = kFindPasswordNetworkError;
  *message = std::string(kFindPasswordFailure) + error;
  LOG(ERROR) << error;
  return false;
}

void CloudMethods::FetchHostList() {
  LOG(INFO) << "Get host list";
  // The unit keeps this machine's entry; the list of hosts is not needed here.
  dataProc_.ParseHostList(Call("HostMachine.GetList", {{"CompanyID", dataProc_.GetCompanyId()}}));
}

std::string CloudMethods::GetLocalHostInfo() {
  LOG(INFO) << "Get localhost infomation";
  FetchHostList();
  const HostApplyInfo info = dataProc_.GetHostApplyInfo();
  Json::Value out(Json::objectValue);
  out["VerifiedFlag"] = info.verifyFlag;
  out["UserName"] = GbkToUtf8(info.applicant);
  out["DeptName"] = GbkToUtf8(info.department);
  out["Phone"] = GbkToUtf8(info.phone);
  out["Memo"] = GbkToUtf8(info.memo);
  return StyledJson(out);
}

std::string CloudMethods::GetSystemConfigTime() {
  LOG(INFO) << "Get system config time";
  const std::string result = Call("TimeConfig.GetTimeConfig", {{"CompanyID", dataProc_.GetCompanyId()}});
  Json::Value out(Json::objectValue);
  out["AutoLockTime"] = GbkToUtf8(dataProc_.GetLockMinutes(result));
  return StyledJson(out);
}

// The arguments below are narrow GBK; the command documents declare UTF-8,
// so they go out converted like the JSON inputs' values.
std::string CloudMethods::GetUserAvatar(const std::string& userName) {
  LOG(INFO) << "Get user avatar";
  const std::string result =
      Call("User.GetPhoto", {{"iCompany", dataProc_.GetCompanyId()}, {"sUserName", GbkToUtf8(userName)}});
  return dataProc_.GetPhotoPath(result);
}

std::string CloudMethods::GetRegionConfig(const std::string& itemCode) {
  LOG(INFO) << "OnGetRegionConfig";
  return Call("RegionConfig.GetList", {{"CompanyID", dataProc_.GetCompanyId()}, {"ItemCode", GbkToUtf8(itemCode)}});
}

std::string CloudMethods::GetCommonConfig(const std::string& itemCode) {
  LOG(INFO) << "OnGetCommonConfig";
  return Call("CommonConfig.GetList", {{"CompanyID", dataProc_.GetCompanyId()}, {"ItemCode", GbkToUtf8(itemCode)}});
}

bool CloudMethods::GetOfflineDataCommand(int kind, const std::string& loginId, std::string* input,
                                         std::string* url) {
  LOG(INFO) << "OnGetOfflineDataCmd";
  ListOperation list;
  if (!OfflineOperation(kind, &list)) return false;
  const std::string operation = ListOperationName(list);
  *input = FillXmlFields(dataProc_.BuildCommandInput(operation),
                         {{"i_Company", dataProc_.GetCompanyId()}, {"i_LoginID", loginId}});
  *url = dataProc_.GetServiceUrl() + "/" + operation;
  return true;
}

}  // namespace vantu
