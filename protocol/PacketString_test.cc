/*
 * Tests the string fields' wire form: the length byte at the 127/128 and 255 boundaries, UTF-8 on
 * the wire for GBK text, cutting at a character boundary, and how reading ends at invalid
 * sequences, NULs and missing bytes.
 */
#include "protocol/PacketString.h"

#include <gtest/gtest.h>

#include "protocol/Utf8.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

// Writes `gbk` into an empty buffer and reads it back, reporting the length byte and total wire
// size (length byte plus text).
std::string RoundTrip(const std::string& gbk, uint8_t* lengthByte, size_t* wireSize) {
  ByteBuffer buffer;
  WriteString(buffer, gbk);
  *lengthByte = buffer.Data()[0];
  *wireSize = buffer.Size();
  return ReadString(buffer);
}

TEST(PacketStringTest, LengthBytesAtTheBoundaries) {
  // For example, 128 gives 127 - 128 = -1, or 0xFF, and 255 gives -128, or 0x80.
  struct Case {
    size_t length;
    uint8_t lengthByte;
  } cases[] = {{0, 0x00}, {1, 0x01}, {127, 0x7F}, {128, 0xFF}, {129, 0xFE}, {255, 0x80}};
  for (const Case& c : cases) {
    std::string text(c.length, 'x');
    uint8_t lengthByte = 0;
    size_t wireSize = 0;
    EXPECT_EQ(RoundTrip(text, &lengthByte, &wireSize), text) << c.length;
    EXPECT_EQ(lengthByte, c.lengthByte) << c.length;
    EXPECT_EQ(wireSize, c.length + 1) << c.length;
    EXPECT_EQ(DecodeStringLength(c.lengthByte), c.length);
  }
}

TEST(PacketStringTest, ChineseTextTravelsAsUtf8) {
  std::string gbk = Utf8ToGbk("房产主机");
  ASSERT_FALSE(gbk.empty());
  ByteBuffer buffer;
  WriteString(buffer, gbk);
  // Skips the length byte so that only the text bytes are compared.
  std::string wire(reinterpret_cast<const char*>(buffer.Data()) + 1, buffer.Size() - 1);
  EXPECT_EQ(wire, "房产主机");
  EXPECT_EQ(ReadString(buffer), gbk);
}

TEST(PacketStringTest, OverlongTextIsCutAtACharacterBoundary) {
  // 86 three-byte characters = 258 UTF-8 bytes: only 85 whole ones (255 bytes) fit.
  std::string utf8;
  for (int i = 0; i < 86; ++i) utf8 += "房";
  ByteBuffer buffer;
  WriteString(buffer, Utf8ToGbk(utf8));
  // 0x80 is the length byte for 255: 127 - 255 = -128.
  EXPECT_EQ(buffer.Data()[0], 0x80);
  // One length byte plus the 255 text bytes.
  EXPECT_EQ(buffer.Size(), 256u);
  EXPECT_EQ(GbkToUtf8(ReadString(buffer)), utf8.substr(0, 255));

  // 256 ASCII bytes: cut to 255.
  ByteBuffer ascii;
  WriteString(ascii, std::string(256, 'a'));
  EXPECT_EQ(ascii.Data()[0], 0x80);
  EXPECT_EQ(ReadString(ascii), std::string(255, 'a'));
}

TEST(PacketStringTest, ReadingStopsAtTheFirstInvalidSequence) {
  struct Case {
    std::string wire;
    std::string expected;
  } cases[] = {
      {"ab\x80zz", "ab"},              // stray continuation byte
      {"ab\xFEzz", "ab"},              // lead byte 0xFE
      {"a\xE6\x88" "b", "a"},          // missing continuation byte
      {"a\xF3\xB0\x80\x80z", "a"},     // U+F0000, above U+EFFFF
      {"a\xE6\x88", "a"},              // sequence cut by the end of the field
  };
  for (const Case& c : cases) {
    ByteBuffer buffer;
    // Every wire here is under 128 bytes, so its size is also its length byte.
    buffer.WriteU8(static_cast<uint8_t>(c.wire.size()));
    buffer.WriteBytes(c.wire.data(), c.wire.size());
    EXPECT_EQ(ReadString(buffer), c.expected) << c.wire;
  }
}

TEST(PacketStringTest, ANulSpelledLongerEndsTheTextAsANulByteDoes) {
  const std::string house = Utf8ToGbk("房");
  ASSERT_FALSE(house.empty());
  struct Case {
    std::string wire;
    std::string expected;
  } cases[] = {
      {std::string("ab\0cd", 5), "ab"},
      {"ab\xC0\x80" "cd", "ab"},
      {"\xE6\x88\xBF\xE0\x80\x80" "cd", house},
      {"\xE6\x88\xBF\xF8\x80\x80\x80\x80" "cd", house},
  };
  // The later wires spell NUL in two, three and five bytes (a lead byte, then 0x80 continuation
  // bytes carrying zero bits); each ends the text just as a NUL byte does.
  for (const Case& c : cases) {
    ByteBuffer buffer;
    buffer.WriteU8(static_cast<uint8_t>(c.wire.size()));
    buffer.WriteBytes(c.wire.data(), c.wire.size());
    const std::string text = ReadString(buffer);
    EXPECT_EQ(text, c.expected) << c.wire;
    // No NUL may remain inside the returned text, whatever its spelling.
    EXPECT_EQ(text.find('\0'), std::string::npos) << c.wire;
  }
}

TEST(PacketStringTest, MissingBytesReadAsZerosWithoutOverrun) {
  ByteBuffer buffer;
  buffer.WriteU8(200);  // announces 200 bytes, holds 2
  buffer.WriteBytes("hi", 2);
  // The 198 missing bytes read as zeros, and the text ends at the first of them.
  EXPECT_EQ(ReadString(buffer), "hi");
}

}  // namespace
}  // namespace vantu
