#pragma once

#include <string>

#include "document/CommandKey.h"

namespace vantu {

class DataProc;
class WebServiceClient;

// The component's methods that run a cloud command with what only this
// terminal knows (its host identity, addresses and name, the company ID,
// the current login ID): host registration, password recovery, this
// machine's host registration data, the auto-lock time, a user's photo,
// the region and common option lists, and the input and address of the
// offline list operations.
//
// Text in and out is narrow GBK, as everywhere in the component; the
// interface methods convert to and from UTF-16. The user interface's JSON
// documents are parsed (after GBK -> UTF-8) and their values filled into the
// command's template by element name, never spliced into XML by hand.
// What goes to the cloud is UTF-8, as the command documents declare.
//
// Failures are results: false with a message, empty texts, or a record as it
// was. REQUIRES: every out-parameter pointer is non-null. Only RegisterHost and FindPassword log their failures (at ERROR); a
// failed exchange is described on standard error by the cloud client.
//
// Thread rules: each call blocks on one cloud exchange, which waits for any
// exchange in progress on another thread (the client's process-wide lock).
// The component calls these on its main thread. GetLocalHostInfo rewrites
// the unit's record of this machine's registration, which a host check's
// worker also rewrites; DataProc does each rewrite under its own lock, so
// a reader always sees one whole record.
class CloudMethods {
 public:
  // Neither is owned; both must outlive this object.
  CloudMethods(DataProc& dataProc, WebServiceClient& client);

  CloudMethods(const CloudMethods&) = delete;
  CloudMethods& operator=(const CloudMethods&) = delete;

  // Registers this machine as the company's host ("HostMachine.Add") with
  // the JSON object `info` ("Name", "Dept", "Phone", "Memo"), its host
  // identity, its addresses joined by ",", port 8136 and its host name.
  // True when the cloud accepted it; `message` is then "". On a rejection
  // `message` is the cloud's "Error" text, on no answer "网络错误，注册失败".
  // Input that is not a JSON object: false, `message` "" and nothing sent.
  bool RegisterHost(const std::string& info, std::string* message);

  // Sends a password-recovery request ("Letter.GetPWDWrite") with the JSON
  // object `info` ("Account", "Name", "Dept", "Phone", "Memo"). True when
  // the cloud accepted it; `message` is then "". Otherwise `message` is
  // "找回密码错误。" followed by the cloud's "Error" text or, on no answer,
  // "网络错误！"; input that is not a JSON object gives "数据解析错误！"
  // and sends nothing.
  bool FindPassword(const std::string& info, std::string* message);

  // Fetches the company's host list and returns this machine's entry as a
  // styled JSON object: "VerifiedFlag" (number; -2 when the machine is not
  // in the list or no list has been read), "UserName", "DeptName", "Phone",
  // "Memo". Without an answer the record stays as the last list left it.
  // Characters beyond ASCII appear as \u escapes.
  std::string GetLocalHostInfo();

  // The company's auto-lock time as a styled JSON object with the one string
  // member "AutoLockTime" ("" when the cloud gave none).
  std::string GetSystemConfigTime();

  // The photo path of `userName`; "" when none or on failure.
  std::string GetUserAvatar(const std::string& userName);

  // The whole result of "RegionConfig.GetList" / "CommonConfig.GetList" for
  // `itemCode`, unchanged; "" on failure.
  std::string GetRegionConfig(const std::string& itemCode);
  std::string GetCommonConfig(const std::string& itemCode);

  // The input document (plain XML: company ID and `loginId` filled) and the
  // address (endpoint + "/" + operation) of the offline list operation of
  // `kind`: 1 rent houses, 2 rent customers, 3 sale houses, 4 sale
  // customers. Makes no cloud call. False for any other kind, with `input`
  // and `url` untouched.
  bool GetOfflineDataCommand(int kind, const std::string& loginId, std::string* input, std::string* url);

 private:
  // Runs `command` by the cloud calling sequence; "" when no answer came.
  std::string Call(const std::string& command, const CommandFieldMap& fields);
  // Runs "HostMachine.GetList" and lets the unit record this machine's entry.
  void FetchHostList();

  DataProc& dataProc_;
  WebServiceClient& client_;
};

}  // namespace vantu
