#include "protocol/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantu {
namespace {

TEST(Utf8Test, HistoricalFormsAndSurrogates) {
  // A five-byte overlong form of 'A' is accepted by the reader.
  EXPECT_EQ(Utf8ToUtf16UpToInvalid("\xF8\x80\x80\x81\x81"), u"A");
  // A code point beyond the BMP goes through a surrogate pair and back.
  std::u16string pair = u"\U0001F600";
  EXPECT_EQ(Utf16ToUtf8UpToInvalid(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16UpToInvalid("\xF0\x9F\x98\x80"), pair);
}

TEST(Utf8Test, TextAboveTheReadersLastCodePointComesBackWhole) {
  // U+F0000 and U+10FFFD: a reader stops at either one as a code point, so
  // each is written as its two surrogate halves; the text after it survives.
  for (const std::u16string& text : {std::u16string(u"a\U000F0000b"), std::u16string(u"\U0010FFFD,\xDFCC")}) {
    const std::string written = Utf16ToUtf8UpToInvalid(text);
    EXPECT_EQ(Utf8ToUtf16UpToInvalid(written), text);
  }
  EXPECT_EQ(Utf16ToUtf8UpToInvalid(u"\U000F0000"), "\xED\xAE\x80\xED\xB0\x80");
  // The last code point a reader takes still goes as one, and the reader
  // takes it, with what follows.
  EXPECT_EQ(Utf16ToUtf8UpToInvalid(u"\U000EFFFF"), "\xF3\xAF\xBF\xBF");
  EXPECT_EQ(Utf8ToUtf16UpToInvalid("\xF3\xAF\xBF\xBF" "z"), u"\U000EFFFFz");
}

}  // namespace
}  // namespace vantu
