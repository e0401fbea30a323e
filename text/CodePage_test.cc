/*
 * Checks the functions declared in CodePage.h: a round trip between GBK and UTF-8, that every
 * failure of ConvertCodePage gives an empty string, the '?' and U+FFFD replacements of the UTF-16
 * conversions, and that conversions run from several threads at once all give the expected text.
 */
#include "text/CodePage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "text/TextUtil.h"

namespace vantu {
namespace {

TEST(CodePageTest, ConvertsBetweenGbkAndUtf8) {
  std::string gbk = ConvertCodePage("GBK", "UTF-8", "房产 ABC");
  EXPECT_EQ(gbk, "\xb7\xbf\xb2\xfa ABC");
  EXPECT_EQ(ConvertCodePage("UTF-8", "GBK", gbk), "房产 ABC");
}

TEST(CodePageTest, FailuresAreEmptyNotPartial) {
  // An empty input also gives an empty result, so an empty result alone cannot tell a failure from
  // empty text.
  EXPECT_EQ(ConvertCodePage("GBK", "UTF-8", ""), "");
  EXPECT_EQ(ConvertCodePage("GBK", "UTF-8", "abc\xff\xfe" "def"), "");    // invalid UTF-8
  // The four bytes are valid UTF-8, so the empty result here comes from the target code page
  // lacking the character, not from the input.
  EXPECT_EQ(ConvertCodePage("GBK", "UTF-8", "abc\xf0\x9f\x98\x80"), "");  // not in GBK
  EXPECT_EQ(ConvertCodePage("NO-SUCH-CODEPAGE", "UTF-8", "abc"), "");
}

TEST(CodePageTest, Utf16RoundTripReplacesWhatGbkCannotHold) {
  EXPECT_EQ(Utf16ToGbkWithQuestionMarks(GbkToUtf16WithQuestionMarks("\xb7\xbf\xb2\xfa")), "\xb7\xbf\xb2\xfa");
  // A character beyond the Basic Multilingual Plane takes a surrogate pair in UTF-16, yet the
  // expected value shows it becoming a single '?'.
  EXPECT_EQ(Utf16ToGbkWithQuestionMarks(u"a\U0001F600b"), "a?b");
}

TEST(CodePageTest, Utf8AndUtf16RoundTrip) {
  const std::string utf8 = "x2.b\xC3\xAAta \xE6\xB5\x8B \xF0\x9F\x98\x80";  // "x2.bêta 测 😀"
  const std::u16string utf16 = u"x2.b\u00EAta \u6D4B \U0001F600";
  EXPECT_EQ(Utf8ToUtf16ReplacingInvalid(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8ReplacingInvalid(utf16), utf8);
  EXPECT_EQ(Utf8ToUtf16ReplacingInvalid(""), u"");
}

TEST(CodePageTest, Utf8AndUtf16ReplaceWhatIsInvalidAndKeepTheRest) {
  EXPECT_EQ(Utf8ToUtf16ReplacingInvalid("a\xFF" "b"), u"a\uFFFDb");
  // The expected value shows each of the two leftover bytes of the cut character becoming its own
  // U+FFFD.
  EXPECT_EQ(Utf8ToUtf16ReplacingInvalid("ab\xE6\xB5"), u"ab\uFFFD\uFFFD");  // cut in the middle of a character
  EXPECT_EQ(Utf16ToUtf8ReplacingInvalid(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
  // An embedded NUL passes through this conversion, unlike ConvertCodePage, which reads only up to
  // the first NUL.
  EXPECT_EQ(Utf8ToUtf16ReplacingInvalid(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(CodePageTest, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread counts only in its own slot of `failures`, so the threads share no counter
        // while they run.
        if (ConvertCodePage("UTF-8", "GBK", ConvertCodePage("GBK", "UTF-8", "主机服务")) != "主机服务") {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace vantu
