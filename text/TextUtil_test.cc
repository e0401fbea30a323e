/*
 * Tests each TextUtil helper with short examples, then runs Utf8SequenceLength over a table of
 * well-formed and rejected sequences and one character cut short by its end pointer.
 */
#include "text/TextUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantu {
namespace {

TEST(TextUtilTest, Helpers) {
  const uint8_t bytes[] = {0x00, 0x9F, 0xAB};
  EXPECT_EQ(ToUpperHex(bytes, sizeof bytes), "009FAB");
  EXPECT_EQ(JoinStrings({"10.0.0.1", "192.168.1.2"}, ","), "10.0.0.1,192.168.1.2");
  EXPECT_EQ(JoinStrings({}, ","), "");
  EXPECT_EQ(IntToString(-8136), "-8136");
  EXPECT_EQ(ReplaceAll("CPU: 12 _HD: A B ", ' ', ""), "CPU:12_HD:AB");
  EXPECT_EQ(SplitString("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ParseDecimal("42abc"), 42);
  EXPECT_EQ(ParseDecimal("abc"), 0);
  // The digits exceed the overflow bound, so the whole result is 0 rather than a truncated value.
  EXPECT_EQ(ParseDecimal("99999999999999999999999"), 0);
}

TEST(TextUtilTest, Utf8SequenceLengthTakesOnlyWellFormedCharacters) {
  // Each case is measured with strlen, so no entry can contain a zero byte; the entries expecting
  // 0 cover ASCII, a lone continuation byte, overlong forms, a surrogate, values past U+10FFFF, a
  // truncated character and a bad second byte.
  const struct {
    const char* bytes;
    size_t length;
  } cases[] = {
      {"\xC2\xA9", 2},          {"\xE9\x98\xB3", 3},      {"\xEF\xBF\xBF", 3},      {"\xF0\x9F\x98\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4}, {"a", 0},                  {"\x80", 0},                {"\xC0\xAF", 0},
      {"\xC1\xBF", 0},          {"\xE0\x9F\xBF", 0},      {"\xED\xA0\x80", 0},      {"\xF0\x8F\xBF\xBF", 0},
      {"\xF4\x90\x80\x80", 0}, {"\xF5\x80\x80\x80", 0}, {"\xE9\x98", 0},          {"\xE9\x41\xB3", 0},
  };
  for (const auto& c : cases) {
    // The trace prints the case as hex, so a failing expectation shows which bytes were tested.
    SCOPED_TRACE(ToUpperHex(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes)));
    EXPECT_EQ(Utf8SequenceLength(c.bytes, c.bytes + std::strlen(c.bytes)), c.length);
  }
  const char cut[] = "\xF0\x9F\x98\x80";
  // An end before the fourth byte exercises the length check; the same bytes measured whole give 4
  // in the table.
  EXPECT_EQ(Utf8SequenceLength(cut, cut + 3), 0u) << "the character runs past the end";
}

}  // namespace
}  // namespace vantu
