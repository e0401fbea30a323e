// Packet string fields and the protocol's UTF-8 rules: ReadString on any
// bytes, the UTF-8 <-> UTF-16 conversions, the cut at a character boundary,
// and the code page conversions behind them. Properties: a string field
// consumes exactly its length byte and its bytes; a field written is one
// length byte and that many bytes; text read once and written again reads
// back the same; decoded UTF-8 encodes and decodes to itself.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "protocol/ByteBuffer.h"
#include "protocol/PacketString.h"
#include "protocol/Utf8.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

bool IsContinuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Reads every field of `buffer` as a string field.
void ReadFields(ByteBuffer& buffer) {
  while (buffer.Unread() > 0) {
    const size_t before = buffer.ReadPosition();
    const size_t length = DecodeStringLength(buffer.UnreadData()[0]);
    const std::string text = ReadString(buffer);
    FUZZ_CHECK(buffer.ReadPosition() == before + 1 + length);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
  }
}

// Writes `gbk` as a field and reads it back.
std::string WrittenAndRead(const std::string& gbk) {
  ByteBuffer buffer;
  WriteString(buffer, gbk);
  FUZZ_CHECK(buffer.Size() >= 1);
  const size_t length = DecodeStringLength(buffer.Data()[0]);
  FUZZ_CHECK(length <= kMaxWireStringBytes);
  FUZZ_CHECK(buffer.Size() == 1 + length);
  const std::string text = ReadString(buffer);
  FUZZ_CHECK(buffer.ReadPosition() == buffer.Size());
  return text;
}

void CheckUtf8Rules(const std::string& bytes) {
  const std::u16string decoded = Utf8ToUtf16UpToInvalid(bytes);
  FUZZ_CHECK(Utf8ToUtf16UpToInvalid(Utf16ToUtf8UpToInvalid(decoded)) == decoded);
  for (size_t limit : {size_t{0}, size_t{1}, size_t{3}, bytes.size() / 2, kMaxWireStringBytes}) {
    const size_t cut = Utf8PrefixLength(bytes, limit);
    FUZZ_CHECK(cut <= bytes.size());
    FUZZ_CHECK(cut <= limit || bytes.size() <= limit);
    FUZZ_CHECK(cut == 0 || cut == bytes.size() || !IsContinuation(bytes[cut]));
  }
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  ByteBuffer fields;
  fields.WriteBytes(data, size);
  ReadFields(fields);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckUtf8Rules(bytes);

  // The bytes as a narrow GBK text a terminal or the store hands over.
  const std::string once = WrittenAndRead(bytes);
  FUZZ_CHECK(WrittenAndRead(once) == once);

  // The wide texts of the profile files and the interface.
  const std::u16string wide = Utf8ToUtf16ReplacingInvalid(bytes);
  FUZZ_CHECK(Utf8ToUtf16ReplacingInvalid(Utf16ToUtf8ReplacingInvalid(wide)) == wide);
  Utf16ToGbkWithQuestionMarks(wide);
  GbkToUtf16WithQuestionMarks(bytes);
  GbkToUtf8(bytes);
  Utf8ToGbk(bytes);
  return 0;
}
