#include "cloud/PlainAnswer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "cloud/soap/CloudNamespaces.h"

namespace vantu {
namespace {

using std::string_view;

// The runtime reads a header line into a buffer of 8 KiB; a longer head is
// left to it.
constexpr size_t kMaxHeadBytes = 8000;
constexpr size_t kMaxLengthDigits = 18;  // no overflow in size_t
constexpr char kSoap12Envelope[] = "http://www.w3.org/2003/05/soap-envelope";
constexpr char kSoap11Envelope[] = "http://schemas.xmlsoap.org/soap/envelope/";

bool IsHeaderSpace(char c) { return c == ' ' || c == '\t'; }
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

string_view Trim(string_view text) {
  while (!text.empty() && IsHeaderSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsHeaderSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(string_view a, string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c != '\0' && IsTokenChar(c); });
}

// ---- The HTTP head ----

bool PlainStatusLine(string_view line) {
  if (line.substr(0, 12) != "HTTP/1.1 200" && line.substr(0, 12) != "HTTP/1.0 200") return false;
  return line.size() == 12 || line[12] == ' ';
}

// One parameter value of a content type, a token or a quoted string, read
// from `*at` on; false when it is neither.
bool ReadParameterValue(string_view text, size_t* at, std::string* value) {
  value->clear();
  if (*at < text.size() && text[*at] == '"') {
    for (++*at; *at < text.size() && text[*at] != '"'; ++*at) {
      if (text[*at] == '\\' && ++*at == text.size()) return false;
      value->push_back(text[*at]);
    }
    if (*at == text.size()) return false;
    ++*at;
    return true;
  }
  while (*at < text.size() && text[*at] != ';' && !IsHeaderSpace(text[*at])) value->push_back(text[(*at)++]);
  return IsToken(*value);
}

// "application/soap+xml" or "text/xml", with parameters that parse and a
// charset, if any, of UTF-8.
bool PlainContentType(string_view value) {
  const size_t semicolon = value.find(';');
  const string_view media = Trim(value.substr(0, semicolon));
  if (!EqualsNoCase(media, "application/soap+xml") && !EqualsNoCase(media, "text/xml")) return false;
  if (semicolon == string_view::npos) return true;
  std::string parameter;
  for (size_t at = semicolon + 1; at < value.size();) {
    const size_t equals = value.find('=', at);
    if (equals == string_view::npos) return false;
    const string_view name = Trim(value.substr(at, equals - at));
    at = equals + 1;
    while (at < value.size() && IsHeaderSpace(value[at])) ++at;
    if (!IsToken(name) || !ReadParameterValue(value, &at, &parameter)) return false;
    while (at < value.size() && IsHeaderSpace(value[at])) ++at;
    if (at < value.size() && value[at++] != ';') return false;
    if (EqualsNoCase(name, "charset") && !EqualsNoCase(parameter, "utf-8")) return false;
  }
  return true;
}

bool ReadContentLength(string_view value, size_t* length) {
  if (value.empty() || value.size() > kMaxLengthDigits) return false;
  size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  *length = n;
  return true;
}

// Every line of `head` ends in CRLF; the blank line after it is not part of
// it. True for a plain head, with the body's length.
bool ParsePlainHead(string_view head, size_t* contentLength) {
  bool statusSeen = false, lengthSeen = false, typeSeen = false;
  for (size_t at = 0; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    const string_view line = head.substr(at, end - at);
    at = end + 2;
    for (char c : line) {
      const unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u >= 0x7F) return false;
    }
    if (!statusSeen) {
      if (!PlainStatusLine(line)) return false;
      statusSeen = true;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == string_view::npos || !IsToken(line.substr(0, colon))) return false;
    const string_view name = line.substr(0, colon);
    const string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
      if (lengthSeen || !ReadContentLength(value, contentLength)) return false;
      lengthSeen = true;
    } else if (EqualsNoCase(name, "Content-Type")) {
      if (typeSeen || !PlainContentType(value)) return false;
      typeSeen = true;
    } else if (EqualsNoCase(name, "Transfer-Encoding") || EqualsNoCase(name, "Content-Encoding")) {
      return false;
    }
  }
  return statusSeen && lengthSeen && typeSeen;
}

// ---- The envelope ----

// Eight bytes of a result text that UTF-8 validation has passed: true when
// none needs a second look (none is '&' or a control character).
bool PlainWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  // True exactly when some byte is below n (n <= 0x80).
  const auto hasLess = [](uint64_t v, uint64_t n) { return ((v - kOnes * n) & ~v & kHighBits) != 0; };
  return !hasLess(word, 0x20) && !hasLess(word ^ (kOnes * '&'), 1);
}

struct Entity {
  string_view name;  // "&lt;" ...
  char value;
};
constexpr Entity kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};

const Entity* EntityAt(const char* p, const char* end) {
  for (const Entity& entity : kEntities) {
    if (static_cast<size_t>(end - p) >= entity.name.size() &&
        std::memcmp(p, entity.name.data(), entity.name.size()) == 0) {
      return &entity;
    }
  }
  return nullptr;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// An XML name of ASCII letters, digits, '_', '-' and '.', with at most one
// ':' between a prefix and a local part. Names outside that are left to the
// runtime.
bool SplitName(string_view name, string_view* prefix, string_view* local) {
  const size_t colon = name.find(':');
  *prefix = colon == string_view::npos ? string_view() : name.substr(0, colon);
  *local = colon == string_view::npos ? name : name.substr(colon + 1);
  const auto plainPart = [](string_view part) {
    return !part.empty() && (std::isalpha(static_cast<unsigned char>(part[0])) || part[0] == '_') &&
           std::all_of(part.begin(), part.end(), IsNameChar);
  };
  return plainPart(*local) && (colon == string_view::npos || plainPart(*prefix));
}

// Reads the envelope of a plain answer in one pass over the body.
class EnvelopeReader {
 public:
  EnvelopeReader(const char* begin, const char* end) : at_(begin), end_(end) {}

  // True when the body is a plain envelope around the result of
  // `operation`; its text (entities not yet decoded) is then
  // [*textBegin, *textEnd), holding `*entities` entities.
  bool Read(const std::string& operation, const char** textBegin, const char** textEnd, size_t* entities) {
    Element envelope, body, response, result;
    if (!SkipDeclaration() || !StartTag(&envelope) || envelope.local != "Envelope" ||
        (envelope.uri != kSoap12Envelope && envelope.uri != kSoap11Envelope)) {
      return false;
    }
    SkipSpace();
    if (!StartTag(&body) || body.local != "Body" || body.uri != envelope.uri) return false;
    SkipSpace();
    if (!StartTag(&response) || response.uri != kCloudServiceNamespace ||
        response.local != operation + "Response") {
      return false;
    }
    SkipSpace();
    if (!StartTag(&result) || result.uri != kCloudServiceNamespace || result.local != operation + "Result") {
      return false;
    }
    *textBegin = at_;
    if (!Text(entities)) return false;
    *textEnd = at_;
    for (const Element* element : {&result, &response, &body, &envelope}) {
      if (!EndTag(element->name)) return false;
      SkipSpace();
    }
    return at_ == end_;
  }

 private:
  struct Element {
    string_view name;  // as written, prefix included
    string_view local;
    string_view uri;
  };
  struct Declaration {
    string_view prefix;  // empty: the default namespace
    string_view uri;
  };

  void SkipSpace() {
    while (at_ < end_ && IsXmlSpace(*at_)) ++at_;
  }

  bool Take(string_view expected) {
    if (static_cast<size_t>(end_ - at_) < expected.size() ||
        std::memcmp(at_, expected.data(), expected.size()) != 0) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  // An optional XML declaration whose encoding, if named, is UTF-8.
  bool SkipDeclaration() {
    if (!Take("<?xml")) return true;
    if (at_ == end_ || !IsXmlSpace(*at_)) return false;
    const string_view rest(at_, static_cast<size_t>(end_ - at_));
    const size_t close = rest.find("?>");
    if (close == string_view::npos) return false;
    const string_view declaration = rest.substr(0, close);
    // Pseudo-attributes of ASCII names and values only.
    const bool plain = std::all_of(declaration.begin(), declaration.end(), [](char c) {
      return IsNameChar(c) || IsXmlSpace(c) || c == '=' || c == '"' || c == '\'';
    });
    if (!plain) return false;
    at_ += close + 2;
    SkipSpace();
    const size_t name = declaration.find("encoding");
    if (name == string_view::npos) return true;
    size_t at = name + 8;
    while (at < declaration.size() && IsXmlSpace(declaration[at])) ++at;
    if (at == declaration.size() || declaration[at++] != '=') return false;
    while (at < declaration.size() && IsXmlSpace(declaration[at])) ++at;
    if (at == declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return false;
    const size_t closeQuote = declaration.find(declaration[at], at + 1);
    return closeQuote != string_view::npos && EqualsNoCase(declaration.substr(at + 1, closeQuote - at - 1), "utf-8");
  }

  // "<name attributes>" where every attribute declares a namespace. The
  // element's declarations stay in scope for the rest of the envelope, which
  // holds no siblings.
  bool StartTag(Element* element) {
    if (!Take("<")) return false;
    element->name = Name();
    string_view prefix;
    if (!SplitName(element->name, &prefix, &element->local)) return false;
    const size_t ownFrom = declarations_.size();
    for (;;) {
      const bool spaced = at_ < end_ && IsXmlSpace(*at_);
      SkipSpace();
      if (Take(">")) break;
      if (!spaced || !Declare(ownFrom)) return false;
    }
    return Resolve(prefix, &element->uri);
  }

  string_view Name() {
    const char* start = at_;
    while (at_ < end_ && !IsXmlSpace(*at_) && *at_ != '>' && *at_ != '/' && *at_ != '=') ++at_;
    return string_view(start, static_cast<size_t>(at_ - start));
  }

  // One attribute, xmlns="uri" or xmlns:prefix="uri".
  bool Declare(size_t ownFrom) {
    const string_view name = Name();
    SkipSpace();
    if (!Take("=")) return false;
    SkipSpace();
    if (at_ == end_ || (*at_ != '"' && *at_ != '\'')) return false;
    const char quote = *at_++;
    const char* start = at_;
    while (at_ < end_ && *at_ != quote) {
      if (*at_ == '<' || *at_ == '&') return false;
      ++at_;
    }
    if (at_ == end_) return false;
    const string_view uri(start, static_cast<size_t>(at_ - start));
    ++at_;
    string_view prefix;
    if (name == "xmlns") {
      prefix = string_view();
    } else if (name.substr(0, 6) == "xmlns:") {
      string_view ignored;
      prefix = name.substr(6);
      if (!SplitName(prefix, &ignored, &ignored) || prefix.find(':') != string_view::npos || uri.empty() ||
          prefix.substr(0, 3) == "xml" || prefix.substr(0, 3) == "XML") {
        return false;
      }
    } else {
      return false;
    }
    for (size_t i = ownFrom; i < declarations_.size(); ++i) {
      if (declarations_[i].prefix == prefix) return false;  // declared twice
    }
    declarations_.push_back(Declaration{prefix, uri});
    return true;
  }

  bool Resolve(string_view prefix, string_view* uri) const {
    for (auto it = declarations_.rbegin(); it != declarations_.rend(); ++it) {
      if (it->prefix == prefix) {
        *uri = it->uri;
        return true;
      }
    }
    *uri = string_view();
    return prefix.empty();  // no default namespace; an unbound prefix is an error
  }

  // The result's text up to the '<' after it, checked and with its entities
  // counted, not yet decoded. A page is megabytes, much of it outside ASCII:
  // its end is found, and its UTF-8 checked, a vector at a time.
  bool Text(size_t* entities) {
    *entities = 0;
    const void* close = std::memchr(at_, '<', static_cast<size_t>(end_ - at_));
    if (close == nullptr) return false;
    const char* const end = static_cast<const char*>(close);
    // '<' is never part of a longer sequence: one cut short before it is
    // refused here as well.
    if (!simdjson::validate_utf8(at_, static_cast<size_t>(end - at_))) return false;
    while (at_ != end) {
      while (end - at_ >= 8) {
        uint64_t word;
        std::memcpy(&word, at_, 8);
        if (!PlainWord(word)) break;
        at_ += 8;
      }
      if (at_ == end) break;
      const unsigned char c = static_cast<unsigned char>(*at_);
      if (c == '&') {
        const Entity* entity = EntityAt(at_, end);
        if (entity == nullptr) return false;
        ++*entities;
        at_ += entity->name.size();
      } else if (c < 0x20 && c != '\t' && c != '\n') {
        return false;
      } else {
        ++at_;
      }
    }
    return true;
  }

  // "</name>", with optional space before the '>'.
  bool EndTag(string_view name) {
    if (!Take("</") || !Take(name)) return false;
    SkipSpace();
    return Take(">");
  }

  const char* at_;
  const char* const end_;
  std::vector<Declaration> declarations_;
};

// Replaces the entities of [begin, end) with their characters; the new end.
char* DecodeEntities(char* begin, char* end) {
  char* out = begin;
  for (char* in = begin; in < end;) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    const Entity* entity = EntityAt(in, end);
    *out++ = entity->value;
    in += entity->name.size();
  }
  return out;
}

}  // namespace

PlainAnswerFrame FramePlainAnswer(const char* bytes, size_t size) {
  const string_view head(bytes, std::min(size, kMaxHeadBytes));
  const size_t blank = head.find("\r\n\r\n");
  if (blank == string_view::npos) {
    return PlainAnswerFrame{size >= kMaxHeadBytes ? PlainAnswerFrame::kNotPlain : PlainAnswerFrame::kHeadIncomplete,
                            0, 0};
  }
  size_t contentLength = 0;
  if (!ParsePlainHead(head.substr(0, blank + 2), &contentLength)) {
    return PlainAnswerFrame{PlainAnswerFrame::kNotPlain, 0, 0};
  }
  return PlainAnswerFrame{PlainAnswerFrame::kPlain, blank + 4 + contentLength, blank + 4};
}

bool TakePlainResult(std::string* answer, const std::string& operation, std::string* result) {
  const PlainAnswerFrame frame = FramePlainAnswer(answer->data(), answer->size());
  if (frame.state != PlainAnswerFrame::kPlain || frame.length != answer->size()) return false;
  const char* textBegin = nullptr;
  const char* textEnd = nullptr;
  size_t entities = 0;
  EnvelopeReader reader(answer->data() + frame.bodyOffset, answer->data() + answer->size());
  if (!reader.Read(operation, &textBegin, &textEnd, &entities)) return false;

  const size_t begin = static_cast<size_t>(textBegin - answer->data());
  size_t end = static_cast<size_t>(textEnd - answer->data());
  if (entities != 0) end = static_cast<size_t>(DecodeEntities(&(*answer)[begin], &(*answer)[end]) - answer->data());
  answer->erase(end);
  answer->erase(0, begin);
  *result = std::move(*answer);
  answer->clear();
  return true;
}

}  // namespace vantu
