#include "cloud/WebServiceClient.h"

#include <sys/socket.h>

#include <climits>
#include <cstdio>
#include <utility>

#include "cloud/soap/CloudNamespaces.h"
#include "cloud/soap/soapH.h"
#include "config/DataProc.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

std::mutex gInstanceMutex;
WebServiceClient* gInstance = nullptr;  // guarded by gInstanceMutex

// The runtime's time-out fields: seconds when positive, microseconds when
// negative, 0 for none.
int ToSoapTimeout(timing::Millis limit) {
  const long long ms = limit.count();
  if (ms <= 0) return 0;
  if (ms <= INT_MAX / 1000) return -static_cast<int>(ms * 1000);
  const long long seconds = (ms + 999) / 1000;
  return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

}  // namespace

WebServiceClient::Limits WebServiceClient::Limits::Default() {
  return Limits{timing::CloudConnectTimeout(), timing::CloudSendTimeout(),
                timing::CloudReceiveTimeout(), kMaxAnswerBytes};
}

WebServiceClient* WebServiceClient::Instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) gInstance = new WebServiceClient(DataProc::Instance()->GetServiceUrl());
  return gInstance;
}

void WebServiceClient::Destroy() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}

std::mutex& WebServiceClient::CallLock() {
  static std::mutex lock;
  return lock;
}

WebServiceClient::WebServiceClient(std::string endpoint, Limits limits)
    : endpoint_(std::move(endpoint)), limits_(limits), soap_(soap_new1(SOAP_C_UTFSTRING)) {}

WebServiceClient::~WebServiceClient() {
  std::lock_guard<std::mutex> lock(CallLock());
  soap_destroy(soap_);
  soap_end(soap_);
  soap_free(soap_);
}

// Called under CallLock() before every exchange: an answer in SOAP 1.1 may
// have bent the namespace table of the previous one.
void WebServiceClient::ApplyLimits() {
  soap_set_namespaces(soap_, CloudNamespaces());
  soap_->connect_timeout = ToSoapTimeout(limits_.connectTimeout);
  soap_->send_timeout = ToSoapTimeout(limits_.sendTimeout);
  soap_->recv_timeout = ToSoapTimeout(limits_.receiveTimeout);
  soap_->recv_maxlength = limits_.maxAnswerBytes;
  soap_->socket_flags = MSG_NOSIGNAL;  // a peer that hangs up must not kill the process
}

void WebServiceClient::ReportFault(const char* operation) {
  std::fprintf(stderr, "Cloud call %s failed: ", operation);
  soap_print_fault(soap_, stderr);
  std::fflush(stderr);
}

template <typename Call>
std::string WebServiceClient::Exchange(const char* operation, Call call) {
  std::lock_guard<std::mutex> lock(CallLock());
  ApplyLimits();
  std::string result;
  const std::string* text = nullptr;
  if (call(soap_, endpoint_.c_str(), &text) != SOAP_OK) {
    ReportFault(operation);
  } else if (text == nullptr) {
    std::fprintf(stderr, "Cloud call %s failed: the answer has no result element\n", operation);
  } else {
    result = *text;
  }
  soap_destroy(soap_);
  soap_end(soap_);
  return result;
}

std::string WebServiceClient::DoCommand(const std::string& commandNameCipher,
                                        const std::string& input) {
  std::string name = commandNameCipher;
  std::string in = input;
  const std::string result =
      Exchange("DoCommand", [&](struct soap* s, const char* url, const std::string** out) {
        ns1__DoCommandResponse response;
        const int rc = soap_call_ns1__DoCommand(s, url, nullptr, &name, &in, response);
        *out = response.DoCommandResult;
        return rc;
      });
  if (result.empty()) return result;
  return ConvertCodePage("GBK", "UTF-8", result);
}

std::string WebServiceClient::Terminal_GetRentHouseListByXY(const std::string& input) {
  std::string in = input;
  return Exchange("Terminal_GetRentHouseListByXY",
                  [&](struct soap* s, const char* url, const std::string** out) {
                    ns1__Terminal_USCOREGetRentHouseListByXYResponse response;
                    const int rc =
                        soap_call_ns1__Terminal_USCOREGetRentHouseListByXY(s, url, nullptr, &in, response);
                    *out = response.Terminal_USCOREGetRentHouseListByXYResult;
                    return rc;
                  });
}

std::string WebServiceClient::Terminal_GetSaleHouseListByXY(const std::string& input) {
  std::string in = input;
  return Exchange("Terminal_GetSaleHouseListByXY",
                  [&](struct soap* s, const char* url, const std::string** out) {
                    ns1__Terminal_USCOREGetSaleHouseListByXYResponse response;
                    const int rc =
                        soap_call_ns1__Terminal_USCOREGetSaleHouseListByXY(s, url, nullptr, &in, response);
                    *out = response.Terminal_USCOREGetSaleHouseListByXYResult;
                    return rc;
                  });
}

std::string WebServiceClient::Terminal_GetRentCustomerList(const std::string& input) {
  std::string in = input;
  return Exchange("Terminal_GetRentCustomerList",
                  [&](struct soap* s, const char* url, const std::string** out) {
                    ns1__Terminal_USCOREGetRentCustomerListResponse response;
                    const int rc =
                        soap_call_ns1__Terminal_USCOREGetRentCustomerList(s, url, nullptr, &in, response);
                    *out = response.Terminal_USCOREGetRentCustomerListResult;
                    return rc;
                  });
}

std::string WebServiceClient::Terminal_GetSaleCustomerList(const std::string& input) {
  std::string in = input;
  return Exchange("Terminal_GetSaleCustomerList",
                  [&](struct soap* s, const char* url, const std::string** out) {
                    ns1__Terminal_USCOREGetSaleCustomerListResponse response;
                    const int rc =
                        soap_call_ns1__Terminal_USCOREGetSaleCustomerList(s, url, nullptr, &in, response);
                    *out = response.Terminal_USCOREGetSaleCustomerListResult;
                    return rc;
                  });
}

std::string WebServiceClient::Terminal_GetAccessFlag() {
  return Exchange("Terminal_GetAccessFlag",
                  [&](struct soap* s, const char* url, const std::string** out) {
                    ns1__Terminal_USCOREGetAccessFlagResponse response;
                    const int rc = soap_call_ns1__Terminal_USCOREGetAccessFlag(s, url, nullptr, response);
                    *out = response.Terminal_USCOREGetAccessFlagResult;
                    return rc;
                  });
}

}  // namespace vantu
