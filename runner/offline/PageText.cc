/*
 * Gives a page UTF-8 text in three tries: the bytes unchanged when every sequence is valid, else
 * GbkToUtf8's conversion, else a byte-by-byte copy that replaces each byte starting no valid
 * sequence.
 */
#include "runner/offline/PageText.h"

#include "text/CodePage.h"
#include "text/TextUtil.h"

namespace vantu {
namespace {

// Length of the valid UTF-8 sequence at `p` (an ASCII byte included), 0
// when there is none.
size_t SequenceAt(const char* p, const char* end) {
  return static_cast<unsigned char>(*p) < 0x80 ? 1 : Utf8SequenceLength(p, end);
}

bool IsUtf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const size_t n = SequenceAt(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace

std::string PageText(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  std::string converted = GbkToUtf8(std::string(text));
  // An empty result is taken as failure; empty input never gets here, since IsUtf8 passes it.
  if (!converted.empty()) return converted;
  std::string out;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const size_t n = SequenceAt(p, end);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // One byte at a time: "a", a lone 0x80, "b" become "a", U+FFFD, "b".
      ++p;
    } else {
      out.append(p, n);
      p += n;
    }
  }
  return out;
}

}  // namespace vantu
