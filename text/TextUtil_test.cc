#include "text/TextUtil.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ParseDecimal("99999999999999999999999"), 0);
}

}  // namespace
}  // namespace vantu
