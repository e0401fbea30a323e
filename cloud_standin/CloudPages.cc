#include "cloud_standin/CloudPages.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include <json/reader.h>

#include "cloud/soap/CloudNamespaces.h"
#include "platform/File.h"
#include "cloud_standin/RowTemplate.h"
#include "cloud_standin/SocketSend.h"

namespace vantu {
namespace {

// The header block may grow to 64 KiB before the blank line, a POST body to 1 MiB, and a served
// file to 4 MiB.
constexpr size_t kMaxHead = 1u << 16;
constexpr size_t kMaxPageBody = 1u << 20;
constexpr size_t kMaxPageFile = 4u << 20;
constexpr char kServicePrefix[] = "/Service.asmx/";

// Gives the value of one hex digit of either case, or -1 for anything else, so a malformed percent
// escape is copied as it stands.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One field of an application/x-www-form-urlencoded body, decoded.
std::string FormField(const std::string& body, const std::string& name) {
  // Walks the '&'-separated pairs and decodes the first whose name matches. A pair without '='
  // counts wholly as the name, with an empty value. '+' becomes a space, and '%' with two hex
  // digits becomes one byte. Example: "a=1&sInput=x%3Cy+z" gives "x<y z" for sInput.
  size_t at = 0;
  while (at <= body.size()) {
    size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(at, end - at);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      const std::string raw = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
      std::string value;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          value += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 && HexDigit(raw[i + 2]) >= 0) {
          value += static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
          i += 2;
        } else {
          value += raw[i];
        }
      }
      return value;
    }
    // When the last pair ends at the body's end, at becomes size + 1 and the loop stops; an empty
    // body is still tried once, as one empty pair.
    at = end + 1;
  }
  return std::string();
}

// A plain file name of the folder: no folders, nothing hidden.
bool IsPlainName(const std::string& name) {
  // Refuses empty names, names starting with '.' (hidden files and ".."), any slash or backslash,
  // and NUL, so only files directly inside the folder can be reached.
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Picks the content type by file ending; any other ending is sent as application/octet-stream.
std::string TypeOf(const std::string& name) {
  auto ends = [&name](const char* end) {
    const std::string e(end);
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Drops any query or fragment: "/main.html?x=1" gives "/main.html".
std::string PathOnly(const std::string& target) { return target.substr(0, target.find_first_of("?#")); }

}  // namespace

bool ReadHttpRequest(int fd, size_t maxBody, HttpRequest* request) {
  std::string data;
  char buffer[4096];
  size_t headEnd = std::string::npos;
  // Reads until the blank line that ends the headers. The size is checked before each recv, so at
  // most kMaxHead plus one buffer is held. Bytes after the blank line stay in data as the start of
  // the body.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  request->head = data.substr(0, headEnd);
  std::istringstream lines(request->head);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  // Method and path are the first two words of the request line; the HTTP version is not read.
  first >> request->method >> request->path;
  size_t length = 0;
  while (std::getline(lines, line)) {
    // The last Content-Length line wins. A value strtoul cannot read counts as 0, so the body is
    // taken as empty.
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
  }
  // An oversize body is refused before any of it is received.
  if (length > maxBody) return false;
  const size_t bodyStart = headEnd + 4;
  // Any bytes past bodyStart + length are cut off by the substr below.
  while (data.size() < bodyStart + length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  request->body = data.substr(bodyStart, length);
  return true;
}

std::string HttpAnswer(const char* status, const char* contentType, const std::string& body) {
  std::ostringstream head;
  head << "HTTP/1.1 " << status << "\r\nContent-Type: " << contentType << "\r\nContent-Length: " << body.size()
       << "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head.str() + body;
}

CloudPages::CloudPages(CloudFixture* fixture, CloudJournal* journal, CloudResponder* responder)
    : fixture_(fixture), journal_(journal), responder_(responder) {}

bool CloudPages::Serves(const std::string& requestLine) {
  // Accepts any GET, POST /login, or POST under /Service.asmx/. The space after "/login" keeps out
  // longer paths such as "/login2". The third length is "POST " plus the prefix without its
  // terminating NUL.
  return requestLine.compare(0, 4, "GET ") == 0 || requestLine.compare(0, 12, "POST /login ") == 0 ||
         requestLine.compare(0, 5 + sizeof kServicePrefix - 1, std::string("POST ") + kServicePrefix) == 0;
}

void CloudPages::Serve(int fd) {
  timeval timeout{};
  // Ten-second receive and send timeouts keep a stalled peer from holding this thread. A timed-out
  // recv makes ReadHttpRequest fail, and the connection gets no answer.
  timeout.tv_sec = 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  HttpRequest request;
  // A malformed, oversize or cut-off request gets no answer; the caller closes the socket.
  if (!ReadHttpRequest(fd, kMaxPageBody, &request)) return;
  const std::string path = PathOnly(request.path);
  if (request.method == "GET") {
    const char* status = "200 OK";
    std::string type;
    const std::string body = Page(path, &status, &type);
    return SendAll(fd, HttpAnswer(status, type.c_str(), body));
  }
  if (path == "/login") {
    const char* status = "200 OK";
    const std::string body = Login(request, &status);
    return SendAll(fd, HttpAnswer(status, "application/json; charset=utf-8", body));
  }
  // Every other request lands here. ListOperation takes the operation name from the text after the
  // service prefix.
  bool drop = false;
  const std::string body = ListOperation(request, &drop);
  if (drop) return;
  SendAll(fd, HttpAnswer("200 OK", "text/xml; charset=utf-8", body));
}

std::string CloudPages::Page(const std::string& path, const char** status, std::string* type) {
  std::string loginPath = "/login.html";
  std::string mainPath = "/main.html";
  // Reads the configured paths under the fixture's lock through a const view, so absent members
  // are not added to the document.
  fixture_->With([&](Json::Value& doc) {
    const Json::Value& view = doc;
    if (view["loginUrlPath"].isString()) loginPath = view["loginUrlPath"].asString();
    if (view["mainUrlPath"].isString()) mainPath = view["mainUrlPath"].asString();
  });
  Json::Value entry;
  entry["operation"] = "GET";
  entry["path"] = path;
  // The GET is journaled before the file lookup, so requests that end in 404 are recorded too.
  journal_->Write(entry);
  std::string name;
  // The two configured paths map to fixed file names. Any other path loses its leading slash. "/"
  // alone leaves the name empty, which IsPlainName refuses.
  if (path == loginPath) {
    name = "login.html";
  } else if (path == mainPath) {
    name = "main.html";
  } else if (path.size() > 1 && path[0] == '/') {
    name = path.substr(1);
  }
  std::string bytes;
  // With no folder, a refused name, or a file ReadRegularFile cannot read within 4 MiB, the answer
  // is a plain-text 404.
  if (folder_.empty() || !IsPlainName(name) || !ReadRegularFile(folder_ + "/" + name, kMaxPageFile, &bytes)) {
    *status = "404 Not Found";
    *type = "text/plain; charset=utf-8";
    return "not found";
  }
  *type = TypeOf(name);
  return bytes;
}

std::string CloudPages::Login(const HttpRequest& request, const char** status) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value form;
  Json::Value answer(Json::objectValue);
  // The body must be a JSON object with string "user" and "password"; anything else gets 400 with
  // "ok" false.
  if (!reader->parse(request.body.data(), request.body.data() + request.body.size(), &form, nullptr) ||
      !form.isObject() || !form["user"].isString() || !form["password"].isString()) {
    *status = "400 Bad Request";
    answer["ok"] = false;
    answer["error"] = "请求格式错误";
    return CompactJson(answer);
  }
  const std::string user = form["user"].asString();
  Json::Value entry;
  entry["operation"] = "Login";
  entry["user"] = user;  // never the password
  // Journaled only after the body passes the check, so malformed logins leave no line.
  journal_->Write(entry);
  std::string loginId;
  bool ok = false;
  fixture_->With([&](Json::Value& doc) {
    // Casting to const makes these lookups reads, so a login attempt never adds "users" or an
    // unknown user to the fixture.
    const Json::Value& users = static_cast<const Json::Value&>(doc)["users"];
    const Json::Value& account = users.isObject() ? users[user] : Json::Value::nullSingleton();
    ok = account.isObject() && account["password"].isString() &&
         account["password"].asString() == form["password"].asString();
    if (ok) loginId = FixtureText(account["loginId"]);
  });
  // A wrong password and an unknown user get the same answer, both with status 200.
  answer["ok"] = ok;
  if (ok) {
    answer["user"] = user;
    answer["loginId"] = loginId;
  } else {
    answer["error"] = "用户名或密码错误";
  }
  return CompactJson(answer);
}

std::string CloudPages::ListOperation(const HttpRequest& request, bool* drop) {
  // Example: "/Service.asmx/Terminal_X?a=1" gives the operation "Terminal_X".
  const std::string operation = PathOnly(request.path).substr(sizeof kServicePrefix - 1);
  // No command cipher is passed, so the request has an empty command; the input is the decoded
  // sInput field.
  const CloudRequest call = responder_->MakeRequest(operation, "", FormField(request.body, "sInput"));
  Json::Value entry;
  entry["operation"] = call.operation;
  entry["input"] = call.input;
  entry["form"] = "http-post";
  journal_->Write(entry);
  // Taking the behaviour may use up one count of a rule with "times"; it happens after the journal
  // line is written.
  const CloudFixture::Behaviour behaviour = fixture_->TakeBehaviour(CloudResponder::KeysOf(call));
  // The delay applies to every action, "drop" included.
  if (behaviour.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.delayMs));
  // For "drop" the connection gets no answer: Serve sees the flag and returns without sending.
  if (behaviour.action == "drop") {
    *drop = true;
    return std::string();
  }
  std::string result;
  // Only "answer" reads the fixture data, and an exception from the responder becomes an error
  // answer. Every other action becomes the same error answer, with the rule's message or a fixed
  // text.
  if (behaviour.action == "answer") {
    try {
      result = responder_->Answer(call);
    } catch (const std::exception& e) {
      result = CloudResponder::ErrorAnswer(call, std::string("fixture error: ") + e.what());
    }
  } else {
    result = CloudResponder::ErrorAnswer(call, behaviour.message.empty() ? "服务器内部错误" : behaviour.message);
  }
  // The result is escaped and becomes the text of one string element in the service namespace.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<string xmlns=\"" + std::string(kCloudServiceNamespace) +
         "\">" + XmlEscape(result) + "</string>";
}

}  // namespace vantu
