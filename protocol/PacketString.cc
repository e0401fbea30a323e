#include "protocol/PacketString.h"

#include <cstring>

#include "protocol/Utf8.h"
#include "text/CodePage.h"

namespace vantu {

uint8_t EncodeStringLength(size_t length) {
  if (length <= 127) return static_cast<uint8_t>(length);
  // 128..255 travel as the 8-bit two's-complement form of 127 - L.
  return static_cast<uint8_t>(static_cast<int8_t>(127 - static_cast<int>(length)));
}

size_t DecodeStringLength(uint8_t lengthByte) {
  if (lengthByte < 0x80) return lengthByte;
  return static_cast<size_t>(127 - static_cast<int8_t>(lengthByte));
}

namespace {

// ASCII is the same text in GBK, UTF-16 and UTF-8: identification tags, login
// IDs and most user names need no conversion at all.
bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void WriteString(ByteBuffer& buffer, const std::string& gbk) {
  std::string utf8 = IsAscii(gbk) ? gbk : Utf16ToUtf8UpToInvalid(GbkToUtf16WithQuestionMarks(gbk));
  size_t length = Utf8PrefixLength(utf8, kMaxWireStringBytes);
  buffer.WriteU8(EncodeStringLength(length));
  buffer.WriteBytes(utf8.data(), length);
}

std::string ReadString(ByteBuffer& buffer) {
  size_t length = DecodeStringLength(buffer.ReadU8());
  if (length == 0) return std::string();
  std::vector<uint8_t> bytes;
  buffer.ReadBytes(length, &bytes);
  bytes.push_back(0);
  // Texts end at their first NUL, as they do in memory (missing bytes read as zeros).
  std::string utf8(reinterpret_cast<const char*>(bytes.data()));
  if (IsAscii(utf8)) return utf8;
  std::string gbk = Utf16ToGbkWithQuestionMarks(Utf8ToUtf16UpToInvalid(utf8));
  // A NUL spelled as a longer sequence (0xC0 0x80) decodes as well: the text
  // ends there as at a NUL byte, or a name would hold bytes no one sees.
  gbk.resize(std::strlen(gbk.c_str()));
  return gbk;
}

}  // namespace vantu
