#include "protocol/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantu {
namespace {

TEST(Utf8Test, HistoricalFormsAndSurrogates) {
  // A five-byte overlong form of 'A' is accepted by the reader.
  EXPECT_EQ(Utf8ToUtf16("\xF8\x80\x80\x81\x81"), u"A");
  // A code point beyond the BMP goes through a surrogate pair and back.
  std::u16string pair = u"\U0001F600";
  EXPECT_EQ(Utf16ToUtf8(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), pair);
}

}  // namespace
}  // namespace vantu
