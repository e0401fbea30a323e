#include "component/ComponentText.h"

#include <gtest/gtest.h>

namespace vantu {
namespace {

TEST(ComponentTextTest, NarrowCutsAtFirstCharacterGbkCannotHold) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u5bc6\u7801", "\xc3\xdc\xc2\xeb"},          // 密码
      {u"ab\U0001F600cd", "ab"},                       // an emoji ends the text
      {u"\u5bc6\u0e01\u7801", "\xc3\xdc"},             // so does a Thai letter
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToNarrow(c.wide), c.narrow);
  }
}

TEST(ComponentTextTest, WideCutsAtFirstInvalidSequence) {
  EXPECT_EQ(ToWide("\xc3\xdc\xc2\xeb"), u"\u5bc6\u7801");
  EXPECT_EQ(ToWide("ab\xff\xff" "cd"), u"ab");
  EXPECT_EQ(ToWide("ab\xc3"), u"ab");  // a lead byte without its second byte
}

}  // namespace
}  // namespace vantu
