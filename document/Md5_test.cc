/*
 * Checks the digests of the empty text and "abc" against fixed upper-case hex.
 */
#include "document/Md5.h"

#include <gtest/gtest.h>

namespace vantu {
namespace {

TEST(Md5Test, Md5IsUpperHex) {
  EXPECT_EQ(Md5ToHex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5ToHex("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
}  // namespace vantu
