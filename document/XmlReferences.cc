#include "document/XmlReferences.h"

#include <cstdint>
#include <vector>

#include "text/CodePage.h"

namespace vantu {

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

struct Reference {
  size_t at;
  size_t length;
  uint32_t codePoint;  // kNoCharacter for a reference to no character
};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}

// The numeric character reference at xml[at] ("&#" digits ";" or "&#x" hex
// digits ";"); its length, 0 when there is none.
size_t ReadReference(const std::string& xml, size_t at, uint32_t* codePoint) {
  if (xml.compare(at, 2, "&#") != 0) return 0;
  size_t i = at + 2;
  const bool hex = i < xml.size() && xml[i] == 'x';
  if (hex) ++i;
  const uint32_t base = hex ? 16 : 10;
  const size_t digitsFrom = i;
  uint32_t value = 0;
  bool tooLarge = false;
  while (i < xml.size() && (hex ? IsHexDigit(xml[i]) : (xml[i] >= '0' && xml[i] <= '9'))) {
    value = value * base + DigitValue(xml[i]);
    if (value > 0x10FFFF) {  // held there: no overflow however many digits follow
      tooLarge = true;
      value = 0x110000;
    }
    ++i;
  }
  if (i == digitsFrom || i >= xml.size() || xml[i] != ';') return 0;
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  *codePoint = tooLarge || surrogate ? kNoCharacter : value;
  return i + 1 - at;
}

// Where the markup at xml[at] that holds no references ends (one past its
// last byte), or `at` when there is none there: comments, CDATA sections,
// processing instructions (the declaration too) and declarations such as
// DOCTYPE, whose bracketed internal subset may hold '>'.
size_t SkipOpaqueMarkup(const std::string& xml, size_t at) {
  auto through = [&](const char* end, size_t from) {
    size_t found = xml.find(end, from);
    return found == std::string::npos ? xml.size() : found + std::char_traits<char>::length(end);
  };
  if (xml.compare(at, 4, "<!--") == 0) return through("-->", at + 4);
  if (xml.compare(at, 9, "<![CDATA[") == 0) return through("]]>", at + 9);
  if (xml.compare(at, 2, "<?") == 0) return through("?>", at + 2);
  if (xml.compare(at, 2, "<!") == 0) {
    int depth = 0;
    for (size_t i = at + 2; i < xml.size(); ++i) {
      if (xml[i] == '[') ++depth;
      if (xml[i] == ']' && depth > 0) --depth;
      if (xml[i] == '>' && depth == 0) return i + 1;
    }
    return xml.size();
  }
  return at;
}

std::vector<Reference> WideReferences(const std::string& xml) {
  std::vector<Reference> references;
  size_t i = 0;
  while (i < xml.size()) {
    const char c = xml[i];
    if (c == '<') {
      const size_t end = SkipOpaqueMarkup(xml, i);
      i = end > i ? end : i + 1;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = c == '&' ? ReadReference(xml, i, &codePoint) : 0;
    if (length > 0 && codePoint >= 0x80) references.push_back({i, length, codePoint});
    i += length > 0 ? length : 1;
  }
  return references;
}

void AppendUtf16(uint32_t codePoint, std::u16string* text) {
  if (codePoint < 0x10000) {
    text->push_back(static_cast<char16_t>(codePoint));
  } else {
    codePoint -= 0x10000;
    text->push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    text->push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  }
}

// The bytes of each referenced character in `encoding`, converted together:
// one conversion per document, not per reference. The characters are
// joined by '\n', which neither encoding uses inside a character.
std::vector<std::string> EncodedCharacters(const std::vector<Reference>& references, XmlTextEncoding encoding) {
  std::u16string joined;
  for (const Reference& reference : references) {
    if (reference.codePoint == kNoCharacter) {
      joined.push_back(u'?');
    } else {
      AppendUtf16(reference.codePoint, &joined);
    }
    joined.push_back(u'\n');
  }
  const std::string bytes = encoding == XmlTextEncoding::kGbk ? Utf16ToGbkWithQuestionMarks(joined)
                                                              : Utf16ToUtf8ReplacingInvalid(joined);
  std::vector<std::string> characters;
  size_t from = 0;
  for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', from)) {
    characters.push_back(bytes.substr(from, end - from));
    from = end + 1;
  }
  return characters;
}

}  // namespace

std::string DecodeWideReferences(const std::string& xml, XmlTextEncoding encoding) {
  if (xml.find("&#") == std::string::npos) return xml;
  const std::vector<Reference> references = WideReferences(xml);
  if (references.empty()) return xml;
  const std::vector<std::string> characters = EncodedCharacters(references, encoding);
  std::string decoded;
  decoded.reserve(xml.size());
  size_t copied = 0;
  for (size_t i = 0; i < references.size(); ++i) {
    decoded.append(xml, copied, references[i].at - copied);
    // A character the conversion could not hold comes back as "?" already.
    decoded += i < characters.size() && !characters[i].empty() ? characters[i] : std::string("?");
    copied = references[i].at + references[i].length;
  }
  decoded.append(xml, copied, std::string::npos);
  return decoded;
}

}  // namespace vantu
