/*
 * Drives one gSOAP context as the cloud client, shared through a singleton made on first use. Each
 * call goes through Exchange under one process-wide lock. ApplyLimits starts the deadline, the
 * generated send stub writes the request, and ReadPlainAnswer pulls the answer through the
 * context's receive hook. TakePlainResult then reads that answer directly when it is plain;
 * otherwise the bytes are put back so the generated receive stub parses them as if freshly read.
 * The context's memory is freed after every call.
 */
#include "cloud/WebServiceClient.h"

#include <sys/socket.h>

#include <cstdio>
#include <utility>

#include "cloud/CloudTls.h"
#include "cloud/PlainAnswer.h"
#include "cloud/PlainHttpHeaders.h"
#include "cloud/soap/CloudNamespaces.h"
#include "cloud/soap/soapH.h"
#include "config/DataProc.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

std::mutex gInstanceMutex;
WebServiceClient* gInstance = nullptr;  // guarded by gInstanceMutex

const char kHttpScheme[] = "http://";
const char kHttpsScheme[] = "https://";

// With a start position of 0, rfind can match only at the front, so this is a prefix test that
// does not search the rest of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The host of "scheme://host[:port][/path]"; an IPv6 address loses its brackets.
std::string HostOf(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return std::string();
  const size_t from = start + 3;
  if (url.compare(from, 1, "[") == 0) {
    const size_t close = url.find(']', from);
    return close == std::string::npos ? std::string() : url.substr(from + 1, close - from - 1);
  }
  return url.substr(from, url.find_first_of(":/", from) - from);
}

// Reads the answer to an operation with its generated soap_recv_* stub and
// gives out the result element's text (null when there is none), which lives
// in the context until it is reset.
template <typename Response, int (*Receive)(struct soap*, Response&), std::string* Response::*Result>
int ReceiveResult(struct soap* soap, std::string** text) {
  Response response;
  // The text pointer is taken even when Receive fails; Exchange looks at it only after SOAP_OK.
  const int rc = Receive(soap, response);
  *text = response.*Result;
  return rc;
}

}  // namespace

WebServiceClient::Limits WebServiceClient::Limits::Default() {
  return Limits{timing::CloudConnectTimeout(), timing::CloudSendTimeout(), timing::CloudReceiveTimeout(),
                timing::CloudCallDeadline(), kMaxAnswerBytes};
}

// The first call reads the endpoint and certificate file from DataProc; later calls return that
// same client. After Destroy, the next call builds a new one.
WebServiceClient* WebServiceClient::Instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) {
    DataProc* dataProc = DataProc::Instance();
    gInstance =
        new WebServiceClient(dataProc->GetServiceUrl(), Limits::Default(), dataProc->GetCloudCertificateFile());
  }
  return gInstance;
}

void WebServiceClient::Destroy() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}

std::mutex& WebServiceClient::CallLock() {
  // Static inside a function, so every client shares it and it outlives any instance; the
  // destructor also takes it.
  static std::mutex lock;
  return lock;
}

// deadline_ wraps soap_ and PrepareTransport uses both, so these members must be declared in this
// order.
WebServiceClient::WebServiceClient(std::string endpoint, Limits limits, std::string pinnedCertificateFile)
    : endpoint_(std::move(endpoint)),
      limits_(limits),
      pinnedCertificateFile_(std::move(pinnedCertificateFile)),
      soap_(soap_new1(SOAP_C_UTFSTRING)),
      deadline_(soap_, limits_.sendTimeout, limits_.receiveTimeout),
      usable_(PrepareTransport()) {}

WebServiceClient::~WebServiceClient() {
  // Taking the call lock makes destruction wait for a running exchange instead of freeing the
  // context under it.
  std::lock_guard<std::mutex> lock(CallLock());
  soap_destroy(soap_);
  soap_end(soap_);
  soap_free(soap_);  // the TLS context goes with it
}

bool WebServiceClient::PrepareTransport() {
  // Runs for every scheme, before any exchange. A non-http scheme or a TLS setup failure leaves
  // usable_ false, and every call then fails at once.
  KeepHttpHeadersPlain(soap_);
  if (StartsWith(endpoint_, kHttpScheme)) return true;
  std::string error = "not an http or https endpoint";
  if (StartsWith(endpoint_, kHttpsScheme) &&
      SetUpTlsClient(soap_, HostOf(endpoint_), pinnedCertificateFile_, &error)) {
    return true;
  }
  std::fprintf(stderr, "Cloud endpoint %s cannot be used: %s\n", endpoint_.c_str(), error.c_str());
  std::fflush(stderr);
  return false;
}

// Called under CallLock() before every exchange: an answer in SOAP 1.1 may
// have bent the namespace table of the previous one. The deadline's clock
// starts here, and the connection gets no longer than the time it leaves.
void WebServiceClient::ApplyLimits() {
  // Start comes first so that the connect timeout is clipped to this exchange's own time left. The
  // send and receive values set below are only the silence limits, which the deadline's hooks
  // lower on each read.
  deadline_.Start(limits_.callDeadline);
  soap_set_namespaces(soap_, CloudNamespaces());
  soap_->connect_timeout = ToSoapTimeout(deadline_.Clip(limits_.connectTimeout));
  soap_->send_timeout = ToSoapTimeout(limits_.sendTimeout);
  soap_->recv_timeout = ToSoapTimeout(limits_.receiveTimeout);
  soap_->recv_maxlength = limits_.maxAnswerBytes;
  soap_->socket_flags = MSG_NOSIGNAL;  // a peer that hangs up must not kill the process
  // The system's own socket buffers, which grow with the answer: the
  // library's fixed 64 KiB would stall the cloud's send of a page of
  // megabytes at every window's worth.
  soap_->sndbuf = 0;
  soap_->rcvbuf = 0;
}

void WebServiceClient::ReportFault(const char* operation) {
  std::fprintf(stderr, "Cloud call %s failed: ", operation);
  soap_print_fault(soap_, stderr);
  std::fflush(stderr);
}

bool WebServiceClient::ReadPlainAnswer(std::string* bytes) {
  // Before the head is whole, the buffer grows by 64 KiB steps. Once kPlain is known, it is sized
  // to exactly the answer's length. Example: a first read of 1000 bytes holding a whole head of a
  // 200000-byte answer resizes the buffer to 200000, and reads go on until all of it is filled.
  constexpr size_t kStep = 64u << 10;  // before the answer's length is known
  size_t filled = 0;
  for (;;) {
    const PlainAnswerFrame frame = FramePlainAnswer(bytes->data(), filled);
    if (frame.state == PlainAnswerFrame::kNotPlain) break;
    if (frame.state == PlainAnswerFrame::kPlain) {
      // Reading more than the answer's length means the bytes are not one whole answer, which
      // TakePlainResult requires.
      if (frame.length > limits_.maxAnswerBytes || filled > frame.length) break;
      if (filled == frame.length) return true;
      if (bytes->size() != frame.length) bytes->resize(frame.length);
    } else if (bytes->size() < filled + kStep) {
      bytes->resize(filled + kStep);
    }
    // frecv is the deadline's Receive, so each read is bounded by the time left. A return of 0
    // means end of input or time up.
    const size_t received = soap_->frecv(soap_, &(*bytes)[filled], bytes->size() - filled);
    if (received == 0) break;
    filled += received;
  }
  // On failure the buffer is cut to what actually arrived, so exactly those bytes go back to the
  // runtime.
  bytes->resize(filled);
  return false;
}

template <typename Send>
std::string WebServiceClient::Exchange(const char* operation, Send send,
                                       int (*receive)(struct soap*, std::string**)) {
  std::lock_guard<std::mutex> lock(CallLock());
  if (!usable_) {
    std::fprintf(stderr, "Cloud call %s failed: the endpoint %s cannot be used\n", operation, endpoint_.c_str());
    return std::string();
  }
  ApplyLimits();
  std::string result;
  std::string* text = nullptr;
  int rc = send(soap_, endpoint_.c_str());
  if (rc == SOAP_OK) {
    std::string answer;
    if (ReadPlainAnswer(&answer) && TakePlainResult(&answer, operation, &result)) {
      // The runtime's receive stub is skipped on this path, so the connection is closed here.
      soap_closesock(soap_);
      text = &result;
    } else {
      // The runtime parses the bytes already read first, then the rest of the connection. Emptying
      // the put-back afterwards keeps none of them for a later exchange.
      deadline_.PutBack(std::move(answer));
      rc = receive(soap_, &text);
      deadline_.PutBack(std::string());
    }
  }
  // Every failure returns an empty string, as does an empty result.
  if (rc != SOAP_OK) {
    ReportFault(operation);
  } else if (text == nullptr) {
    std::fprintf(stderr, "Cloud call %s failed: the answer has no result element\n", operation);
  } else if (text != &result) {
    // Moved out, not copied: the context's copy is dropped just below, and a
    // list page is megabytes.
    result = std::move(*text);
  }
  // Frees the context's memory, including any result text the stub read, which has already been
  // moved out.
  soap_destroy(soap_);
  soap_end(soap_);
  return result;
}

std::string WebServiceClient::DoCommand(const std::string& commandNameCipher,
                                        const std::string& input) {
  // Copies are made because the generated stubs take pointers to strings that are not const.
  std::string name = commandNameCipher;
  std::string in = input;
  const std::string result = Exchange(
      "DoCommand",
      [&](struct soap* s, const char* url) { return soap_send_ns1__DoCommand(s, url, nullptr, &name, &in); },
      ReceiveResult<ns1__DoCommandResponse, soap_recv_ns1__DoCommand, &ns1__DoCommandResponse::DoCommandResult>);
  // An empty result is returned without the GBK to UTF-8 conversion.
  if (result.empty()) return result;
  return ConvertCodePage("GBK", "UTF-8", result);
}

namespace {

// The generated stubs of one list operation.
struct ListStubs {
  int (*send)(struct soap*, const char* url, std::string* input);  // input ignored without one
  int (*receive)(struct soap*, std::string** result);
};

template <int (*Send)(struct soap*, const char*, const char*, std::string*)>
int SendWithInput(struct soap* soap, const char* url, std::string* input) {
  // Adapts a stub that takes an input to the shared signature, passing a null action.
  return Send(soap, url, nullptr, input);
}

int SendAccessFlag(struct soap* soap, const char* url, std::string*) {
  // This operation sends no input, so the argument is ignored.
  return soap_send_ns1__Terminal_USCOREGetAccessFlag(soap, url, nullptr);
}

using RentHouses = ns1__Terminal_USCOREGetRentHouseListByXYResponse;
using SaleHouses = ns1__Terminal_USCOREGetSaleHouseListByXYResponse;
using RentCustomers = ns1__Terminal_USCOREGetRentCustomerListResponse;
using SaleCustomers = ns1__Terminal_USCOREGetSaleCustomerListResponse;
using AccessFlags = ns1__Terminal_USCOREGetAccessFlagResponse;

// In the order of ListOperation.
const ListStubs kListStubs[kListOperationCount] = {
    {SendWithInput<soap_send_ns1__Terminal_USCOREGetRentHouseListByXY>,
     ReceiveResult<RentHouses, soap_recv_ns1__Terminal_USCOREGetRentHouseListByXY,
                   &RentHouses::Terminal_USCOREGetRentHouseListByXYResult>},
    {SendWithInput<soap_send_ns1__Terminal_USCOREGetSaleHouseListByXY>,
     ReceiveResult<SaleHouses, soap_recv_ns1__Terminal_USCOREGetSaleHouseListByXY,
                   &SaleHouses::Terminal_USCOREGetSaleHouseListByXYResult>},
    {SendWithInput<soap_send_ns1__Terminal_USCOREGetRentCustomerList>,
     ReceiveResult<RentCustomers, soap_recv_ns1__Terminal_USCOREGetRentCustomerList,
                   &RentCustomers::Terminal_USCOREGetRentCustomerListResult>},
    {SendWithInput<soap_send_ns1__Terminal_USCOREGetSaleCustomerList>,
     ReceiveResult<SaleCustomers, soap_recv_ns1__Terminal_USCOREGetSaleCustomerList,
                   &SaleCustomers::Terminal_USCOREGetSaleCustomerListResult>},
    {SendAccessFlag, ReceiveResult<AccessFlags, soap_recv_ns1__Terminal_USCOREGetAccessFlag,
                                   &AccessFlags::Terminal_USCOREGetAccessFlagResult>},
};

}  // namespace

std::string WebServiceClient::CallList(ListOperation operation, const std::string& input) {
  // Indexing by the enum's value means kListStubs must keep ListOperation's order.
  // ListOperationName gives the XML name that TakePlainResult matches.
  const ListStubs& stubs = kListStubs[static_cast<int>(operation)];
  std::string in = input;
  return Exchange(
      ListOperationName(operation), [&](struct soap* s, const char* url) { return stubs.send(s, url, &in); },
      stubs.receive);
}

}  // namespace vantu
