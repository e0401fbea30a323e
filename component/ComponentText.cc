/*
 * Converts between the component's narrow GBK and native-order UTF-16 with iconv. A sequence that
 * cannot be converted ends the text there, and what came before it is kept. Wide nsAString values
 * pass through a NUL-terminated copy.
 */
#include "component/ComponentText.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace vantu {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr char kUtf16[] = "UTF-16LE";
#else
constexpr char kUtf16[] = "UTF-16BE";
#endif
constexpr char kGbk[] = "GBK";

// Converts `size` bytes at `data` until the end or the first sequence that
// cannot be converted; the bytes converted so far.
std::string ConvertPrefix(const char* to, const char* from, const char* data, size_t size) {
  iconv_t cd = iconv_open(to, from);
  // When iconv does not offer the conversion, the result is "".
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  // The buffer starts at twice the input plus slack. E2BIG doubles it and the loop continues where
  // it stopped.
  std::vector<char> out(size * 2 + 16);
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  char* outNext = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    // A return other than -1 means all input was converted.
    if (iconv(cd, &in, &inLeft, &outNext, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) break;  // EILSEQ or EINVAL: the text ends here
    // The write offset is saved before the resize, which may move the buffer, and then re-applied.
    const size_t used = static_cast<size_t>(outNext - out.data());
    out.resize(out.size() * 2);
    outNext = out.data() + used;
    outLeft = out.size() - used;
  }
  iconv_close(cd);
  return std::string(out.data(), static_cast<size_t>(outNext - out.data()));
}

}  // namespace

std::string ToNarrow(const std::u16string& text) {
  return ConvertPrefix(kGbk, kUtf16, reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

std::u16string ToWide(const std::string& gbk) {
  const std::string bytes = ConvertPrefix(kUtf16, kGbk, gbk.data(), gbk.size());
  // A trailing odd byte, which cannot form a whole UTF-16 unit, is dropped by the division.
  return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / sizeof(char16_t));
}

std::string ToNarrow(const nsAString& text) {
  char16_t* copy = NS_StringCloneData(text);
  // Building from the pointer reads only up to the first NUL, so the text ends there.
  std::u16string units(copy);
  moz_free(copy);
  return ToNarrow(units);
}

void SetWide(nsAString& target, const std::string& gbk) {
  const std::u16string wide = ToWide(gbk);
  NS_StringSetData(target, wide.data(), static_cast<uint32_t>(wide.size()));
}

}  // namespace vantu
