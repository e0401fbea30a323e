/*
 * Checks the message format at the name table's edges and for the special codes, with null text,
 * and that copies and assignments hold messages of their own.
 */
#include "host/store/SqliteException.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace vantu {
namespace {

// 25 is the table's last name and 26 the first code past it; 100, 101 and 1000 have names of their
// own outside the table.
TEST(SqliteExceptionTest, MessageNamesTheCode) {
  struct Case {
    int code;
    const char* message;
  } cases[] = {
      {0, "SQLITE_OK[0]: x"},       {1, "SQLITE_ERROR[1]: x"},
      {5, "SQLITE_BUSY[5]: x"},     {11, "SQLITE_CORRUPT[11]: x"},
      {25, "SQLITE_RANGE[25]: x"},  {26, "UNKNOWN_ERROR[26]: x"},
      {28, "UNKNOWN_ERROR[28]: x"}, {100, "SQLITE_ROW[100]: x"},
      {101, "SQLITE_DONE[101]: x"}, {1000, "DB_LAYER_ERROR[1000]: x"},
      {-1, "UNKNOWN_ERROR[-1]: x"}, {102, "UNKNOWN_ERROR[102]: x"},
  };
  for (const Case& c : cases) {
    SqliteException error(c.code, "x");
    EXPECT_EQ(c.code, error.Code());
    EXPECT_STREQ(c.message, error.Message());
  }
}

TEST(SqliteExceptionTest, NullTextLeavesTheTextPartEmpty) {
  EXPECT_STREQ("SQLITE_IOERR[10]: ", SqliteException(10, nullptr, true).Message());
}

TEST(SqliteExceptionTest, CopyOwnsItsMessageAndFreesSqliteText) {
  // The text comes from sqlite3_mprintf and is freed by the constructor once the message has been
  // built from it.
  SqliteException* original = new SqliteException(1, sqlite3_mprintf("owned %d", 7), true);
  SqliteException copy(*original);
  delete original;  // the copy must not share the freed message
  EXPECT_STREQ("SQLITE_ERROR[1]: owned 7", copy.Message());
  SqliteException assigned(2, "other");
  assigned = copy;
  EXPECT_STREQ("SQLITE_ERROR[1]: owned 7", assigned.Message());
}

}  // namespace
}  // namespace vantu
