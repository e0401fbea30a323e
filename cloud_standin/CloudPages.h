#pragma once

#include <string>

#include "cloud_standin/CloudFixture.h"
#include "cloud_standin/CloudJournal.h"
#include "cloud_standin/CloudResponder.h"

namespace vantu {

// One HTTP request as read from a connection: the request line's method and
// path, the header block and the body (Content-Length bytes).
struct HttpRequest {
  std::string method;
  std::string path;
  std::string head;
  std::string body;
};

// Reads one request from `fd` (headers up to 64 KiB, a body up to
// `maxBody`); false when the peer stops early or sends more.
bool ReadHttpRequest(int fd, size_t maxBody, HttpRequest* request);
// The whole answer: status line, Content-Type, Content-Length, Connection: close.
std::string HttpAnswer(const char* status, const char* contentType, const std::string& body);

// The stand-in cloud's side for the client's window, beside its SOAP
// service on the same port (samples for demos and tests; the real cloud
// serves its own pages):
//
//   GET <loginUrlPath>   the sample login page (the folder's login.html); the fixture's
//                        "loginUrlPath", "/login.html" when absent
//   GET <mainUrlPath>    the sample main page (main.html); "mainUrlPath", "/main.html"
//   GET /<name>          any other file of the folder by its plain name (scripts, styles)
//   POST /login          the stand-in login: {"user","password"} checked against the
//                        fixture's users[user].password; {"ok":true,"user","loginId"} (the
//                        user's "loginId") or {"ok":false,"error":"用户名或密码错误"}
//   POST /Service.asmx/<operation>
//                        a Terminal list operation in the service's HTTP POST form
//                        (form field "sInput"), as a page calls it with the input and
//                        address getOfflineDataCommand gives; the answer is the result
//                        in an XML <string> element, the rules apply as to SOAP calls
//
// Each request is journaled ("operation" "GET", "Login" with the user only,
// or the list operation with its input).
//
// Thread rules: any thread; the fixture and the journal keep their own locks.
class CloudPages {
 public:
  CloudPages(CloudFixture* fixture, CloudJournal* journal, CloudResponder* responder);  // none owned

  // The folder of the sample pages; without one every page is "404".
  void UseFolder(const std::string& folder) { folder_ = folder; }

  // Whether a request whose first line is `requestLine` is one of these.
  static bool Serves(const std::string& requestLine);
  // Answers the one request waiting on `fd` (the caller closes it).
  void Serve(int fd);

 private:
  std::string Page(const std::string& path, const char** status, std::string* type);
  std::string Login(const HttpRequest& request, const char** status);
  // Empty when the connection is to be dropped without a word.
  std::string ListOperation(const HttpRequest& request, bool* drop);

  CloudFixture* const fixture_;
  CloudJournal* const journal_;
  CloudResponder* const responder_;
  std::string folder_;
};

}  // namespace vantu
