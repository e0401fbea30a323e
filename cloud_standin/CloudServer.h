#pragma once

#include <string>

#include "cloud_standin/CloudFixture.h"
#include "cloud_standin/CloudJournal.h"
#include "cloud_standin/CloudPages.h"
#include "cloud_standin/CloudResponder.h"

struct soap;

namespace vantu {

// The stand-in cloud web service: a SOAP 1.2 server built on the skeleton
// generated from cloud/soap/CloudService.gsoap, answering DoCommand and the
// Terminal operations from a CloudFixture, plus a control door for tests.
//
// Every TCP connection gets a thread of its own, so concurrent callers are
// served concurrently (a client that serialises its calls shows it in the
// journal). A connection whose first bytes are "POST /control" is a control
// request instead: its body is a JSON object with any of
//   "replace":  fixture document      the whole fixture replaced
//   "merge":    partial document      deep-merged into the fixture
//   "rules":    [rule, ...]           the rules replaced
//   "addRules": [rule, ...]           rules appended
// applied in that order; the answer is 200 {"ok":true} or 400 with
// {"ok":false,"error":...}.
//
// Rule actions (CloudFixture::Behaviour): "answer" (the fixture's answer),
// "error" (a result carrying "Error"), "fault" (a SOAP fault), "drop" (the
// connection closed without a word), "garbage" (HTTP 200 with a body that
// is not XML), "truncate" (HTTP 200 whose body stops half-way), "huge" (a
// result of "bytes" bytes), "noresult" (a response element without its
// result element), "trickle" (the fixture's answer sent one byte at a time,
// "intervalMs" before each), "compressed" (the fixture's answer gzipped,
// with "Content-Encoding: gzip", asked for or not), "chunked" (the
// fixture's answer in HTTP chunks); "delayMs" waits first.
//
// Beside SOAP, the same port serves the client window's sample pages, the
// stand-in login and the list operations' HTTP POST form (CloudPages.h).
//
// TLS: after UseTls, SOAP requests are served over TLS (HTTPS) with the
// given certificate; the control door stays plain HTTP on the same port (a
// TLS connection never starts with "POST /control").
//
// Thread rules: UseTls (optional), Listen, then Run on one thread; the rest
// is internal.
class CloudServer {
 public:
  CloudServer(CloudFixture* fixture, CloudJournal* journal);  // neither owned
  ~CloudServer();

  CloudServer(const CloudServer&) = delete;
  CloudServer& operator=(const CloudServer&) = delete;

  // Serves SOAP over TLS with the certificate chain of `certificateFile` and
  // the private key of `keyFile` (PEM both). False with a reason when they
  // cannot be used.
  bool UseTls(const std::string& certificateFile, const std::string& keyFile, std::string* error);

  // The folder of the sample pages (CloudPages::UseFolder).
  void UsePages(const std::string& folder) { pages_.UseFolder(folder); }

  // Binds and listens on address:port (port 0: the system chooses).
  bool Listen(const std::string& address, int port, std::string* error);
  int port() const { return port_; }

  // Accepts connections until the listening socket fails; never returns in
  // normal operation.
  void Run();

  // The body of every generated operation function: `cipher` is null for
  // the Terminal operations. Sets *result (null for "noresult") and returns
  // the runtime's status (SOAP_OK, a fault, or SOAP_STOP after raw output).
  int Handle(struct soap* soap, const char* operation, const std::string* cipher,
             const std::string* input, std::string** result);

 private:
  void ServeConnection(int fd);
  void ServeSoap(int fd);
  void ServeControl(int fd);
  std::string ApplyControl(const std::string& body, bool* ok);
  std::string SafeAnswer(const CloudRequest& request);

  CloudFixture* const fixture_;
  CloudJournal* const journal_;
  CloudResponder responder_;
  CloudPages pages_;
  int listenFd_ = -1;
  int port_ = 0;
  struct soap* tls_ = nullptr;  // owned: the TLS context every connection copies; null for plain HTTP
};

}  // namespace vantu
