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
  EXPECT_EQ(ConvertCodePage("GBK", "UTF-8", ""), "");
  EXPECT_EQ(ConvertCodePage("GBK", "UTF-8", "abc\xff\xfe" "def"), "");    // invalid UTF-8
  EXPECT_EQ(ConvertCodePage("GBK", "UTF-8", "abc\xf0\x9f\x98\x80"), "");  // not in GBK
  EXPECT_EQ(ConvertCodePage("NO-SUCH-CODEPAGE", "UTF-8", "abc"), "");
}

TEST(CodePageTest, Utf16RoundTripReplacesWhatGbkCannotHold) {
  EXPECT_EQ(Utf16ToGbk(GbkToUtf16("\xb7\xbf\xb2\xfa")), "\xb7\xbf\xb2\xfa");
  EXPECT_EQ(Utf16ToGbk(u"a\U0001F600b"), "a?b");
}

TEST(CodePageTest, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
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
