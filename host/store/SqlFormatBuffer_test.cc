/*
 * Checks SQLite's %Q quoting, its NULL for a null pointer, %d, and that Text returns the last
 * result.
 */
#include "host/store/SqlFormatBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace vantu {
namespace {

TEST(SqlFormatBufferTest, QuotesValuesAsLiterals) {
  SqlFormatBuffer sql;
  EXPECT_STREQ("'it''s'", sql.Format("%Q", "it's"));
  // The cast is needed because a bare nullptr passed through the varargs is not a char pointer.
  EXPECT_STREQ("NULL", sql.Format("%Q", static_cast<const char*>(nullptr)));
  EXPECT_STREQ("-42", sql.Format("%d", -42));
  EXPECT_STREQ("-42", sql.Text());
}

}  // namespace
}  // namespace vantu
