/*
 * Assumes no earlier code in the process changed the key, since the first check expects the
 * default.
 */
#include "document/CommandKey.h"

#include <gtest/gtest.h>

namespace vantu {
namespace {

TEST(CommandKeyTest, DefaultsAndRestores) {
  EXPECT_EQ(CommandKey(), "QUBRATEW");
  SetCommandKey("ABCDEFGH");
  EXPECT_EQ(CommandKey(), "ABCDEFGH");
  SetCommandKey("");
  EXPECT_EQ(CommandKey(), "QUBRATEW");
}

}  // namespace
}  // namespace vantu
