#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/ListOperation.h"
#include "cloud/SoapDeadline.h"
#include "platform/Timing.h"

struct soap;

namespace vantu {

// The client of the cloud web service: SOAP 1.2 (document/literal, service
// namespace kCloudServiceNamespace) over HTTP, or HTTPS, to one endpoint,
// through the stubs generated from cloud/soap/CloudService.gsoap.
//
// Each request carries its action twice: quoted in the "SOAPAction" header
// and as the action parameter of the content type
// "application/soap+xml; charset=utf-8; action=\"...\"". Strings travel as
// UTF-8 bytes unchanged (UTF-8 pass-through mode). Answers in SOAP 1.1
// envelopes are accepted as well.
//
// Reading answers: an answer in the cloud's plain shape (cloud/PlainAnswer.h)
// is read in bulk and its result taken straight from the bytes; any other
// answer goes, byte for byte as it came, to the stubs' own reading, which
// gives every result and failure below.
//
// Failure results: every call returns "" when the exchange failed (no
// connection, TLS handshake or certificate refused, HTTP error, SOAP fault,
// answer that does not parse, answer without its result element, time-out,
// deadline passed, answer over the size limit, endpoint of an unknown
// scheme); the library's fault description then goes to standard error and
// nowhere else.
//
// Limits (a deliberate addition: the cloud is a possibly hostile peer, and
// an unanswered call must not hang its caller for ever), from
// platform/Timing.h, scaled like every delay: connect, send and receive
// time-outs (10 s, 30 s, 60 s nominal; send and receive are the longest
// silence), and a deadline on the whole exchange, connection included
// (120 s nominal), so that a cloud trickling its answer cannot hold the
// process-wide lock for longer. An answer larger than kMaxAnswerBytes
// (64 MiB) is refused. What the answer's text may turn into once parsed is
// bounded by the document functions (document/DocumentLimits.h).
//
// Transport: "http://" endpoints go in the clear, as the cloud is specified;
// "https://" endpoints use TLS 1.2 or later with the server's certificate
// chain and host name verified (cloud/CloudTls.h): against the system's
// trust store, or only against the certificates of a pinned PEM file when
// one is given. A TLS context that cannot be set up (a pinned file missing
// or without a certificate) fails every call; it never falls back to plain
// HTTP or to the system's store.
//
// Thread rules: every call may come from any thread. One process-wide lock
// (shared by all instances) is held from before a request is built until
// its result has been moved out, so the process makes one exchange at a
// time; a call waits for the one in progress (at most its deadline; only a
// host-name lookup of the system's resolver is not bounded by it).
class WebServiceClient {
 public:
  static constexpr std::size_t kMaxAnswerBytes = 64u << 20;

  struct Limits {
    timing::Millis connectTimeout;
    timing::Millis sendTimeout;
    timing::Millis receiveTimeout;
    timing::Millis callDeadline;  // the whole exchange
    std::size_t maxAnswerBytes;
    // The limits of platform/Timing.h and kMaxAnswerBytes.
    static Limits Default();
  };

  // The process's client, created on the first call with the endpoint of
  // DataProc::Instance()->GetServiceUrl() and the pinned certificate of
  // DataProc::Instance()->GetCloudCertificateFile() at that moment.
  static WebServiceClient* Instance();
  // Deletes the process's client (the host unit's teardown does this); the
  // next Instance() creates a new one. No call may be in progress on it.
  static void Destroy();

  // A client of `endpoint` (e.g. "http://127.0.0.1:8083/Service.asmx" or
  // "https://cloud.example:443/Service.asmx"). `pinnedCertificateFile`
  // (PEM) replaces the system's trust store for an https endpoint; "" keeps
  // the store. It is ignored for http.
  explicit WebServiceClient(std::string endpoint, Limits limits = Limits::Default(),
                            std::string pinnedCertificateFile = std::string());
  ~WebServiceClient();

  WebServiceClient(const WebServiceClient&) = delete;
  WebServiceClient& operator=(const WebServiceClient&) = delete;

  const std::string& endpoint() const { return endpoint_; }

  // DoCommand: "sCommandName" = the enciphered command name, "sInput" = the
  // plain input document. The result converted from UTF-8 to GBK; "" on
  // failure and when the result cannot be converted.
  std::string DoCommand(const std::string& commandNameCipher, const std::string& input);

  // A list operation (cloud/ListOperation.h): `input` goes unciphered (and
  // is not sent by an operation without input); the result comes back
  // exactly as received (UTF-8, JSON by convention); "" on failure.
  std::string CallList(ListOperation operation, const std::string& input);

 private:
  // Sends the request with `send` (a generated soap_send_* stub bound to its
  // arguments) under the process-wide lock on a freshly reset context and
  // moves out the result text: taken from a plain answer, or else read by
  // `receive` (a generated soap_recv_* stub, see ReceiveResult); "" on
  // failure.
  template <typename Send>
  std::string Exchange(const char* operation, Send send, int (*receive)(struct soap*, std::string**));
  // Reads the answer in bulk into `bytes` while it keeps the plain shape;
  // true when it arrived whole. Otherwise `bytes` hold what was read.
  bool ReadPlainAnswer(std::string* bytes);
  // Sets up TLS for an https endpoint; false (with a message on standard
  // error) when the endpoint cannot be used at all.
  bool PrepareTransport();
  void ApplyLimits();
  void ReportFault(const char* operation);

  static std::mutex& CallLock();

  // Constant after construction.
  const std::string endpoint_;
  const Limits limits_;
  const std::string pinnedCertificateFile_;
  struct soap* const soap_;  // owned; used only under CallLock()
  SoapDeadline deadline_;    // hooked into soap_; used only under CallLock()
  const bool usable_;        // false: every call fails without a word on the wire
};

}  // namespace vantu
