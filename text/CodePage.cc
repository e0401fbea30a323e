#include "text/CodePage.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>

namespace vantu {

namespace {

// One iconv descriptor, closed on every path.
class IconvDescriptor {
 public:
  IconvDescriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvDescriptor() {
    if (ok()) iconv_close(cd_);
  }
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// Converts as much as possible with `cd`; an unconvertible or invalid input
// unit is replaced by `replacement` and skipped by `skip` bytes.
std::string ConvertLenient(IconvDescriptor& cd, const char* data, size_t size, const std::string& replacement,
                           size_t skip) {
  std::string out;
  if (!cd.ok()) return out;
  cd.Reset();
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  std::vector<char> chunk(4 * size + 16);
  while (inLeft > 0) {
    char* o = chunk.data();
    size_t oLeft = chunk.size();
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    out.append(chunk.data(), chunk.size() - oLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: replace one unit and go on after it.
    out += replacement;
    size_t step = skip < inLeft ? skip : inLeft;
    in += step;
    inLeft -= step;
    cd.Reset();
  }
  return out;
}

// UTF-16 code units as little-endian bytes, and back.
std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::u16string Utf16FromBytes(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                   (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace

std::string ConvertCodePage(const std::string& to, const std::string& from, const std::string& text) {
  IconvDescriptor cd(to.c_str(), from.c_str());
  if (!cd.ok()) return std::string();
  // The text up to its first NUL, converted together with the NUL.
  size_t length = std::strlen(text.c_str());
  if (length == 0) return std::string();
  std::vector<char> input(text.c_str(), text.c_str() + length + 1);
  std::vector<char> output(2 * length + 2, 0);
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size() - 1;  // keep a final NUL whatever happens
  if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
    return std::string();
  }
  return std::string(output.data());
}

std::u16string GbkToUtf16WithQuestionMarks(const std::string& gbk) {
  // Every packet string goes through here: each thread keeps its descriptor
  // rather than opening one (a module look-up) per string.
  thread_local IconvDescriptor cd("UTF-16LE", "GBK");
  return Utf16FromBytes(ConvertLenient(cd, gbk.data(), gbk.size(), std::string("?\0", 2), 1));
}

std::string Utf16ToGbkWithQuestionMarks(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // GBK holds nothing outside the basic plane: a surrogate pair (or a lone
    // surrogate) becomes one '?'.
    if (c >= 0xD800 && c < 0xE000) {
      if (c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
      c = u'?';
    }
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  thread_local IconvDescriptor cd("GBK", "UTF-16LE");
  return ConvertLenient(cd, bytes.data(), bytes.size(), "?", 2);
}

std::u16string Utf8ToUtf16ReplacingInvalid(const std::string& utf8) {
  thread_local IconvDescriptor cd("UTF-16LE", "UTF-8");
  return Utf16FromBytes(ConvertLenient(cd, utf8.data(), utf8.size(), std::string("\xFD\xFF", 2), 1));
}

std::string Utf16ToUtf8ReplacingInvalid(const std::u16string& text) {
  thread_local IconvDescriptor cd("UTF-8", "UTF-16LE");
  const std::string bytes = Utf16Bytes(text);
  return ConvertLenient(cd, bytes.data(), bytes.size(), "\xEF\xBF\xBD", 2);
}

std::string GbkToUtf8(const std::string& gbk) { return ConvertCodePage("UTF-8", "GBK", gbk); }
std::string Utf8ToGbk(const std::string& utf8) { return ConvertCodePage("GBK", "UTF-8", utf8); }

}  // namespace vantu
