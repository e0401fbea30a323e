#include "cloud_standin/CloudServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <thread>

#include <json/reader.h>
#include <openssl/ssl.h>

#include "cloud/ListOperation.h"
#include "cloud/soap/CloudNamespaces.h"
#include "cloud/soap/soapH.h"
#include "cloud_standin/SocketSend.h"

namespace vantu {
namespace {

// Caps how many bytes of one request are kept for the journal (1 MiB); the runtime still receives
// every byte.
const size_t kMaxJournaledRequest = 1u << 20;
const char kControlPrefix[] = "POST /control";

// SOAP 1.1 envelope and encoding first: the table an answer in SOAP 1.1 is
// written with.
struct Namespace kSoap11Namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/2003/05/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/2003/05/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns1", kCloudServiceNamespace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

// Per-connection state hung on the runtime context's user pointer.
struct Connection {
  // Set before serving so the ns1__ entry points can find the owning server.
  CloudServer* server = nullptr;
  // The bytes received since the last request was handled, capped at kMaxJournaledRequest.
  std::string raw;
  // Owned here so the pointer Handle gives the runtime stays valid while the response is written.
  std::string result;
  // The runtime's own receive and send functions, saved before they are replaced so the wrappers
  // can call through to them.
  size_t (*receive)(struct soap*, char*, size_t) = nullptr;
  int (*send)(struct soap*, const char*, size_t) = nullptr;
  long long trickleMs = 0;  // "trickle": the pause before each byte sent
};

// Valid only on contexts set up by ServeSoap, where user points at that connection's stack
// Connection.
Connection* ConnectionOf(struct soap* soap) { return static_cast<Connection*>(soap->user); }

// The header fields of a raw HTTP request exactly as they came (the
// runtime's own header parser unquotes some values).
Json::Value HeadersOf(const std::string& raw) {
  // Starts after the request line, since `at` begins at the first line end, and stops at the blank
  // line; a header line without a colon is skipped. With no blank line, `end` is npos and all
  // lines are read.
  Json::Value headers(Json::objectValue);
  const size_t end = raw.find("\r\n\r\n");
  size_t at = raw.find("\r\n");
  while (at != std::string::npos && at < end) {
    const size_t next = raw.find("\r\n", at + 2);
    const std::string line = raw.substr(at + 2, next - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const size_t value = line.find_first_not_of(" \t", colon + 1);
      // Only spaces and tabs after the colon are trimmed, so trailing characters stay; a repeated
      // header name keeps its last value.
      headers[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    at = next;
  }
  return headers;
}

size_t RecordReceive(struct soap* soap, char* buffer, size_t length) {
  Connection* connection = ConnectionOf(soap);
  const size_t n = connection->receive(soap, buffer, length);
  // The min keeps `room` from wrapping below zero once `raw` has reached the cap; after that
  // nothing more is appended.
  const size_t room = kMaxJournaledRequest - std::min(kMaxJournaledRequest, connection->raw.size());
  // The journal copy may be shorter than n, but the full n is returned so the runtime sees the
  // whole stream.
  connection->raw.append(buffer, std::min(n, room));
  return n;
}

// The answer of a "trickle" rule: one byte at a time, each after a pause, so
// that no single silence is long while the whole answer takes long.
int TrickleSend(struct soap* soap, const char* data, size_t length) {
  Connection* connection = ConnectionOf(soap);
  for (size_t i = 0; i < length; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(connection->trickleMs));
    const int status = connection->send(soap, data + i, 1);
    if (status != SOAP_OK) return status;  // the caller gave up
  }
  return SOAP_OK;
}

// Every answer written by hand closes the connection, so Content-Length is the only framing a
// client gets.
std::string HttpHead(const char* status, const char* contentType, size_t contentLength) {
  std::ostringstream head;
  head << "HTTP/1.1 " << status << "\r\nContent-Type: " << contentType
       << "\r\nContent-Length: " << contentLength << "\r\nConnection: close\r\n\r\n";
  return head.str();
}

const char kSoapContentType[] = "application/soap+xml; charset=utf-8";

// An answer whose body is not XML at all.
std::string GarbageAnswer() {
  // Complete and framed correctly, but the body cannot be parsed as XML.
  const std::string body = "Service Unavailable {\"DOC\": not xml at all";
  return HttpHead("200 OK", kSoapContentType, body.size()) + body;
}

// An answer that promises more than it sends: the envelope stops half-way.
std::string TruncatedAnswer() {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns1=\"";
  // Content-Length counts 4096 more bytes than the body, while the namespace and the rest are
  // appended after it; the envelope is never closed, so a client waits for bytes that never come
  // or finds the XML cut off.
  return HttpHead("200 OK", kSoapContentType, body.size() + 4096) + body + kCloudServiceNamespace +
         "\"><SOAP-ENV:Body><ns1:DoCommandResponse><ns1:DoCommandResult>&lt;DOC&gt;";
}

std::string DescribeErrno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The request line of a plain HTTP request, peeked (briefly waited for),
// without its line end; what has come so far when the connection starts
// with anything else (a TLS handshake starts with a byte that is no
// letter) or the line does not end in 1 KiB.
std::string PeekRequestLine(int fd) {
  // With 400 tries 5 ms apart, the wait for a full line lasts about two seconds before the bytes
  // seen so far are returned.
  char buffer[1024];
  ssize_t n = 0;
  for (int attempt = 0; attempt < 400; ++attempt) {
    n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
    // A closed or failed connection yields an empty line, which matches no route and so falls to
    // the SOAP path.
    if (n <= 0) return std::string();
    // HTTP methods begin with an upper-case letter; anything else, such as a TLS record, ends the
    // wait at once.
    if (buffer[0] < 'A' || buffer[0] > 'Z') break;
    const void* end = std::memchr(buffer, '\n', static_cast<size_t>(n));
    if (end != nullptr) return std::string(buffer, static_cast<const char*>(end) - buffer);
    // A full buffer with no line end will not get better by waiting, so the partial line is
    // returned.
    if (static_cast<size_t>(n) == sizeof buffer) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::string(buffer, static_cast<size_t>(n));
}

// Applies to the control path only; the SOAP path sets its own timeouts on the runtime context.
void SetSocketTimeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// The responder and the pages share the same fixture, and the pages also use the responder and the
// journal.
CloudServer::CloudServer(CloudFixture* fixture, CloudJournal* journal)
    : fixture_(fixture), journal_(journal), responder_(fixture), pages_(fixture, journal, &responder_) {}

CloudServer::~CloudServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
  if (tls_ != nullptr) soap_free(tls_);
}

// soap_ssl_server_context is given no files; the certificate chain and the key are then loaded
// into its OpenSSL context, and the check confirms they belong together. On failure `error`
// explains why and false is returned.
bool CloudServer::UseTls(const std::string& certificateFile, const std::string& keyFile, std::string* error) {
  soap_ssl_init();
  // This context is never served from; ServeSoap copies it for each connection.
  tls_ = soap_new1(SOAP_C_UTFSTRING);
  // The runtime reads certificate and key from one file; they come in two
  // here, so they go to the library's context directly.
  if (soap_ssl_server_context(tls_, SOAP_SSL_NO_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr) != SOAP_OK ||
      tls_->ctx == nullptr) {
    *error = "cannot make a TLS context";
    return false;
  }
  if (SSL_CTX_use_certificate_chain_file(tls_->ctx, certificateFile.c_str()) != 1) {
    *error = "cannot read the certificate " + certificateFile;
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(tls_->ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(tls_->ctx) != 1) {
    *error = "cannot read the key " + keyFile + " or it does not match the certificate";
    return false;
  }
  return true;
}

// Binds IPv4 only. A port of 0 lets the system choose, and getsockname then reads back the actual
// port into port_.
bool CloudServer::Listen(const std::string& address, int port, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = DescribeErrno("socket");
    return false;
  }
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = DescribeErrno("bind");
    return false;
  }
  if (::listen(listenFd_, 64) != 0) {
    *error = DescribeErrno("listen");
    return false;
  }
  socklen_t size = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &size);
  port_ = ntohs(addr.sin_port);
  return true;
}

// Loops until accept fails with an error other than an interrupt, an aborted connection or a full
// descriptor table; those errors are retried and any other one makes Run return.
void CloudServer::Run() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    // The server lives as long as the process: detached threads are safe.
    std::thread(&CloudServer::ServeConnection, this, fd).detach();
  }
}

// MSG_PEEK leaves the bytes in the socket, so whichever path is chosen reads the whole request
// from its start.
void CloudServer::ServeConnection(int fd) {
  const std::string line = PeekRequestLine(fd);
  // A prefix match, so any path that begins with "/control" goes to the control endpoint.
  if (line.compare(0, sizeof kControlPrefix - 1, kControlPrefix) == 0) {
    ServeControl(fd);
    ::close(fd);
  } else if (CloudPages::Serves(line)) {
    pages_.Serve(fd);
    ::close(fd);
  } else {
    ServeSoap(fd);  // the runtime closes the socket
  }
}

// The Connection lives on this stack frame and soap->user points to it, so it must outlive
// soap_serve. Only receive is wrapped here; Handle may swap in TrickleSend for a single answer.
void CloudServer::ServeSoap(int fd) {
  Connection connection;
  connection.server = this;
  // A copy of the TLS context shares its certificate and key.
  struct soap* soap = tls_ != nullptr ? soap_copy(tls_) : soap_new1(SOAP_C_UTFSTRING);
  // Namespace tables are set for each context, so Handle can switch this connection to SOAP 1.1
  // without affecting others.
  soap_set_namespaces(soap, CloudNamespaces());
  soap->socket = fd;
  soap->recv_timeout = 30;
  soap->send_timeout = 30;
  soap->socket_flags = MSG_NOSIGNAL;
  soap->user = &connection;
  connection.receive = soap->frecv;
  connection.send = soap->fsend;
  soap->frecv = RecordReceive;
  // With TLS, a failed handshake skips serving, but the context is still cleaned up below.
  if (tls_ == nullptr || soap_ssl_accept(soap) == SOAP_OK) soap_serve(soap);
  // The descriptor is closed here once and then marked invalid, so the teardown calls below do not
  // see an open socket.
  if (soap_valid_socket(soap->socket)) ::close(soap->socket);
  soap->socket = SOAP_INVALID_SOCKET;
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
}

// A fixture value of the wrong JSON type can throw from the responder; it is turned into an
// ordinary error answer instead of ending the thread.
std::string CloudServer::SafeAnswer(const CloudRequest& request) {
  try {
    return responder_.Answer(request);
  } catch (const std::exception& e) {  // a fixture of the wrong shape
    return CloudResponder::ErrorAnswer(request, std::string("fixture error: ") + e.what());
  }
}

// Each request is journaled before its behaviour is chosen, so dropped and faulted requests are
// recorded too.
int CloudServer::Handle(struct soap* soap, const char* operation, const std::string* cipher,
                        const std::string* input, std::string** result) {
  Connection* connection = ConnectionOf(soap);
  const CloudRequest request =
      responder_.MakeRequest(operation, cipher != nullptr ? *cipher : "", input != nullptr ? *input : "");

  Json::Value entry;
  entry["operation"] = request.operation;
  entry["command"] = request.command;
  entry["commandCipher"] = request.commandCipher;
  entry["input"] = request.input;
  entry["headers"] = HeadersOf(connection->raw);
  entry["request"] = connection->raw;
  journal_->Write(entry);
  // Without the clear, the second request on a kept-alive connection would be journaled together
  // with the bytes of the first.
  connection->raw.clear();  // a kept-alive connection starts afresh

  // TakeBehaviour may use up a rule with "times", so it must be called exactly once per request.
  const CloudFixture::Behaviour behaviour = fixture_->TakeBehaviour(CloudResponder::KeysOf(request));
  // The delay comes before every action, so it also postpones drops, faults and garbage.
  if (behaviour.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.delayMs));

  const std::string& action = behaviour.action;
  *result = &connection->result;
  // "answer", "compressed", "chunked" and "trickle" all carry the normal answer and differ only in
  // how it is sent.
  if (action == "answer") {
    connection->result = SafeAnswer(request);
  } else if (action == "compressed") {
    connection->result = SafeAnswer(request);
    soap->zlib_out = SOAP_ZLIB_GZIP;
    soap_set_omode(soap, SOAP_ENC_ZLIB);
  } else if (action == "chunked") {
    connection->result = SafeAnswer(request);
    soap_set_omode(soap, SOAP_IO_CHUNK);
  } else if (action == "trickle") {
    connection->result = SafeAnswer(request);
    // A negative interval is treated as 0, which sends byte by byte without pausing.
    connection->trickleMs = std::max(0LL, behaviour.intervalMs);
    soap->fsend = TrickleSend;
  } else if (action == "error") {
    connection->result = CloudResponder::ErrorAnswer(
        request, behaviour.message.empty() ? "服务器内部错误" : behaviour.message);
  } else if (action == "huge") {
    // A JSON text (one long string) that says nothing: large, yet harmless to read.
    connection->result.assign(static_cast<size_t>(std::max(2LL, behaviour.bytes)), 'A');
    // At least 2 bytes, so the opening and closing quotes never overlap; 2 bytes gives an empty
    // JSON string.
    connection->result.front() = connection->result.back() = '"';
  } else if (action == "noresult") {
    *result = nullptr;
  } else if (action == "drop") {
    ::shutdown(soap->socket, SHUT_RDWR);
    // SOAP_STOP makes the runtime write nothing; the shutdown ends both directions so the client
    // sees the connection close.
    return SOAP_STOP;
  } else if (action == "garbage" || action == "truncate") {
    // The bytes go straight to the socket, outside the runtime, and SOAP_STOP then keeps the
    // runtime from adding a response of its own.
    SendAll(soap->socket, action == "garbage" ? GarbageAnswer() : TruncatedAnswer());
    ::shutdown(soap->socket, SHUT_RDWR);
    return SOAP_STOP;
  } else {  // "fault", and any action this server does not know
    const std::string message = behaviour.message.empty() ? "Server was unable to process request." : behaviour.message;
    return soap_receiver_fault(soap, soap_strdup(soap, message.c_str()), nullptr);
  }
  // Reached only by the actions that let the runtime write a response; drops, faults and raw
  // answers have already returned.
  if (fixture_->AnswerSoap11()) {
    soap_set_namespaces(soap, kSoap11Namespaces);
    soap->version = 1;
  }
  return SOAP_OK;
}

// A 5-second timeout keeps a stalled control client from holding its thread for ever; a request
// that cannot be read gets no answer.
void CloudServer::ServeControl(int fd) {
  SetSocketTimeouts(fd, 5);
  HttpRequest request;
  if (!ReadHttpRequest(fd, SIZE_MAX, &request)) return;
  bool ok = false;
  const std::string answer = ApplyControl(request.body, &ok);
  SendAll(fd, HttpHead(ok ? "200 OK" : "400 Bad Request", "application/json", answer.size()) + answer);
}

// Reports parse errors first; otherwise the sections run in the order replace, merge, rules,
// addRules. Sections already applied stay applied when a later one fails, and only the last error
// is reported.
std::string CloudServer::ApplyControl(const std::string& body, bool* ok) {
  Json::CharReaderBuilder builder;
  // Comments are allowed in control bodies; the fixture itself is not parsed here.
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value control;
  std::string error;
  Json::Value answer(Json::objectValue);
  *ok = reader->parse(body.data(), body.data() + body.size(), &control, &error) && control.isObject();
  if (!*ok) {
    answer["ok"] = false;
    answer["error"] = error.empty() ? "the control body must be a JSON object" : error;
    return CompactJson(answer);
  }
  if (control.isMember("replace") && !fixture_->Replace(control["replace"])) error = "\"replace\" must be an object";
  if (control.isMember("merge") && !fixture_->Merge(control["merge"])) error = "\"merge\" must be an object";
  if (control.isMember("rules")) {
    Json::Value rules(Json::objectValue);
    rules["rules"] = control["rules"];
    // "rules" is wrapped as {"rules": [...]} and goes through Merge, unlike "addRules", which
    // calls AddRules; a value that is not an array is refused before Merge is called.
    if (!control["rules"].isArray() || !fixture_->Merge(rules)) error = "\"rules\" must be an array";
  }
  if (control.isMember("addRules") && !fixture_->AddRules(control["addRules"])) error = "\"addRules\" must be an array";
  *ok = error.empty();
  answer["ok"] = *ok;
  if (!*ok) answer["error"] = error;
  return CompactJson(answer);
}

}  // namespace vantu

// The operation functions the generated skeleton calls: each hands its
// request to the server that owns the connection.

namespace {
// Valid only on contexts that ServeSoap set up, because it follows the user pointer.
vantu::CloudServer* ServerOf(struct soap* soap) { return vantu::ConnectionOf(soap)->server; }
}  // namespace

// Either pointer may be null when the element is missing; Handle then uses "" in its place.
int ns1__DoCommand(struct soap* soap, std::string* sCommandName, std::string* sInput,
                   struct ns1__DoCommandResponse& response) {
  return ServerOf(soap)->Handle(soap, "DoCommand", sCommandName, sInput, &response.DoCommandResult);
}

// "_USCORE" stands for "_" in the generated names; the operation name Handle gets comes from
// ListOperationName, so it matches the names the client uses.
int ns1__Terminal_USCOREGetRentHouseListByXY(struct soap* soap, std::string* sInput,
                                             struct ns1__Terminal_USCOREGetRentHouseListByXYResponse& response) {
  return ServerOf(soap)->Handle(soap, vantu::ListOperationName(vantu::ListOperation::kRentHouses), nullptr, sInput,
                                &response.Terminal_USCOREGetRentHouseListByXYResult);
}

int ns1__Terminal_USCOREGetSaleHouseListByXY(struct soap* soap, std::string* sInput,
                                             struct ns1__Terminal_USCOREGetSaleHouseListByXYResponse& response) {
  return ServerOf(soap)->Handle(soap, vantu::ListOperationName(vantu::ListOperation::kSaleHouses), nullptr, sInput,
                                &response.Terminal_USCOREGetSaleHouseListByXYResult);
}

int ns1__Terminal_USCOREGetRentCustomerList(struct soap* soap, std::string* sInput,
                                            struct ns1__Terminal_USCOREGetRentCustomerListResponse& response) {
  return ServerOf(soap)->Handle(soap, vantu::ListOperationName(vantu::ListOperation::kRentCustomers), nullptr, sInput,
                                &response.Terminal_USCOREGetRentCustomerListResult);
}

int ns1__Terminal_USCOREGetSaleCustomerList(struct soap* soap, std::string* sInput,
                                            struct ns1__Terminal_USCOREGetSaleCustomerListResponse& response) {
  return ServerOf(soap)->Handle(soap, vantu::ListOperationName(vantu::ListOperation::kSaleCustomers), nullptr, sInput,
                                &response.Terminal_USCOREGetSaleCustomerListResult);
}

// This operation has no input, so Handle gets no input pointer and uses "".
int ns1__Terminal_USCOREGetAccessFlag(struct soap* soap,
                                      struct ns1__Terminal_USCOREGetAccessFlagResponse& response) {
  return ServerOf(soap)->Handle(soap, vantu::ListOperationName(vantu::ListOperation::kAccessFlags), nullptr, nullptr,
                                &response.Terminal_USCOREGetAccessFlagResult);
}
