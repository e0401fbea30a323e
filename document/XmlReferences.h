#pragma once

#include <string>

namespace vantu {

// The encoding of a document's bytes, as its caller knows it: the cloud's
// command results are converted to GBK on arrival while still declaring
// "utf-8", so the declaration cannot tell.
enum class XmlTextEncoding {
  kGbk,
  kUtf8,
};

// `xml` with every numeric character reference to a character beyond ASCII
// ("&#20013;", "&#x4E2D;") in its character data and attribute values
// replaced by that character's bytes in `encoding`. The XML library reads a
// document that is not UTF-8 byte by byte and would keep only the low byte
// of such a reference. A character the encoding cannot hold, and a
// reference to no character (a surrogate, beyond U+10FFFF), become '?'.
// References to ASCII characters, entity references, and everything inside
// comments, CDATA sections, processing instructions and declarations stay
// as they are. The bytes put in never contain '<', '&' or a quote (GBK's
// second bytes are 0x40 and above), so the markup around them reads the
// same. Thread-safe.
std::string DecodeWideReferences(const std::string& xml, XmlTextEncoding encoding);

}  // namespace vantu
