#include "document/DocumentLimits.h"

#include <cstring>

namespace vantu {

namespace {

// Counts nesting and nodes while a scan walks a document; refuses the
// document as soon as either goes over its limit.
class ShapeCounter {
 public:
  bool Open() { return ++depth_ <= kMaxDocumentDepth && Node(); }
  void Close() {
    if (depth_ > 0) --depth_;  // an unmatched close never lowers the count below 0
  }
  bool Node() { return ++nodes_ <= kMaxDocumentNodes; }

 private:
  std::size_t depth_ = 0;
  std::size_t nodes_ = 0;
};

bool StartsWith(const std::string& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The position just after `terminator` at or after `at`; npos when absent.
std::size_t After(const std::string& text, std::size_t at, const char* terminator) {
  const std::size_t found = text.find(terminator, at);
  return found == std::string::npos ? found : found + std::strlen(terminator);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A start tag from `at` (its '<'): the position after its '>' (npos when it
// never ends) and whether it closes itself ("/>"). A quote opens an attribute
// value only right after '=' (spaces allowed between), as the XML library
// reads it; inside a value '>' and '/' are plain text.
std::size_t EndOfStartTag(const std::string& xml, std::size_t at, bool* empty) {
  char last = '\0';  // the last character outside values and spaces
  for (std::size_t i = at + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    if ((c == '"' || c == '\'') && last == '=') {
      i = xml.find(c, i + 1);
      if (i == std::string::npos) return i;
      last = c;
    } else if (c == '>') {
      *empty = last == '/';
      return i + 1;
    } else if (!IsXmlSpace(c)) {
      last = c;
    }
  }
  return std::string::npos;
}

}  // namespace

bool XmlWithinLimits(const std::string& xml) {
  ShapeCounter counter;
  std::size_t i = xml.find('<');
  while (i != std::string::npos) {
    if (StartsWith(xml, i, "</")) {
      counter.Close();
      i = After(xml, i, ">");
    } else if (StartsWith(xml, i, "<!--")) {
      if (!counter.Node()) return false;
      i = After(xml, i + 4, "-->");
    } else if (StartsWith(xml, i, "<![CDATA[")) {
      if (!counter.Node()) return false;
      i = After(xml, i + 9, "]]>");
    } else if (i + 1 < xml.size() && IsNameStart(xml[i + 1])) {
      bool empty = false;
      i = EndOfStartTag(xml, i, &empty);
      if (!(empty ? counter.Node() : counter.Open())) return false;
    } else {  // declaration, document type, anything else the library keeps as is
      if (!counter.Node()) return false;
      i = After(xml, i, ">");
    }
    if (i != std::string::npos) i = xml.find('<', i);
  }
  return true;
}

bool JsonWithinLimits(const std::string& json) {
  ShapeCounter counter;
  if (!counter.Node()) return false;  // the root value
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
      }
    } else if (c == '/' && StartsWith(json, i, "//")) {
      i = json.find('\n', i);
    } else if (c == '/' && StartsWith(json, i, "/*")) {
      i = json.find("*/", i + 2);
      if (i != std::string::npos) ++i;
    } else if (c == '[' || c == '{') {
      if (!counter.Open()) return false;
    } else if (c == ']' || c == '}') {
      counter.Close();
    } else if (c == ',') {
      if (!counter.Node()) return false;
    }
    if (i == std::string::npos) break;
  }
  return true;
}

}  // namespace vantu
