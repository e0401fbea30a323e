#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Timing.h"

struct soap;

namespace vantu {

// The client of the cloud web service: SOAP 1.2 (document/literal, service
// namespace kCloudServiceNamespace) over HTTP to one endpoint, through the
// stubs generated from cloud/soap/CloudService.gsoap.
//
// Each request carries its action twice: quoted in the "SOAPAction" header
// and as the action parameter of the content type
// "application/soap+xml; charset=utf-8; action=\"...\"". Strings travel as
// UTF-8 bytes unchanged (UTF-8 pass-through mode). Answers in SOAP 1.1
// envelopes are accepted as well.
//
// Failure results: every call returns "" when the exchange failed (no
// connection, HTTP error, SOAP fault, answer that does not parse, answer
// without its result element, time-out, answer over the size limit); the
// library's fault description then goes to standard error and nowhere else.
//
// Limits (a deliberate addition: an unanswered call must not hang its caller
// for ever): connect, send and receive time-outs come from platform/Timing.h
// (10 s, 30 s, 60 s nominal; the receive limit is the longest silence while
// waiting for or reading the answer), and an answer larger than
// kMaxAnswerBytes (64 MiB) is refused.
//
// Thread rules: every call may come from any thread. One process-wide lock
// (shared by all instances) is held from before a request is built until
// its result has been copied out, so the process makes one exchange at a
// time; a call waits for the one in progress.
class WebServiceClient {
 public:
  static constexpr std::size_t kMaxAnswerBytes = 64u << 20;

  struct Limits {
    timing::Millis connectTimeout;
    timing::Millis sendTimeout;
    timing::Millis receiveTimeout;
    std::size_t maxAnswerBytes;
    // The time-outs of platform/Timing.h and kMaxAnswerBytes.
    static Limits Default();
  };

  // The process's client, created on the first call with the endpoint of
  // DataProc::Instance()->GetServiceUrl() at that moment.
  static WebServiceClient* Instance();
  // Deletes the process's client (the host unit's teardown does this); the
  // next Instance() creates a new one. No call may be in progress on it.
  static void Destroy();

  // A client of `endpoint` (e.g. "http://127.0.0.1:8083/Service.asmx").
  explicit WebServiceClient(std::string endpoint, Limits limits = Limits::Default());
  ~WebServiceClient();

  WebServiceClient(const WebServiceClient&) = delete;
  WebServiceClient& operator=(const WebServiceClient&) = delete;

  const std::string& endpoint() const { return endpoint_; }

  // DoCommand: "sCommandName" = the enciphered command name, "sInput" = the
  // plain input document. The result converted from UTF-8 to GBK; "" on
  // failure and when the result cannot be converted.
  std::string DoCommand(const std::string& commandNameCipher, const std::string& input);

  // The Terminal operations: the input goes unciphered; the result comes
  // back exactly as received (UTF-8, JSON by convention); "" on failure.
  std::string Terminal_GetRentHouseListByXY(const std::string& input);
  std::string Terminal_GetSaleHouseListByXY(const std::string& input);
  std::string Terminal_GetRentCustomerList(const std::string& input);
  std::string Terminal_GetSaleCustomerList(const std::string& input);
  std::string Terminal_GetAccessFlag();

 private:
  // Runs `call` (a generated soap_call_* stub bound to its arguments) under
  // the process-wide lock on a freshly reset context and copies out the
  // result text; "" on failure.
  template <typename Call>
  std::string Exchange(const char* operation, Call call);
  void ApplyLimits();
  void ReportFault(const char* operation);

  static std::mutex& CallLock();

  const std::string endpoint_;
  const Limits limits_;
  struct soap* const soap_;  // owned; used only under CallLock()
};

}  // namespace vantu
