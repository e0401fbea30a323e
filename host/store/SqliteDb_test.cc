/*
 * Tests SqliteDb and its query and statement objects against a temporary file holding table t,
 * with rows (1, 'one') and (NULL, NULL). Thrown runs a lambda and returns the SqliteException it
 * raises, so each test can compare codes and messages. The tests cover layer errors (code 1000),
 * SQLite's own messages, walking a query, binding by name, busy timeouts, memory images and
 * refusal of symbolic links.
 */
#include "host/store/SqliteDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/store/SqlFormatBuffer.h"
#include "host/store/SqliteException.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

// Runs `action`, which must throw; returns what it threw.
template <typename Action>
SqliteException Thrown(Action action) {
  try {
    action();
  } catch (const SqliteException& error) {
    return error;
  }
  // A lambda that does not throw fails the test, and the dummy code -1 keeps later checks from
  // passing.
  ADD_FAILURE() << "no SqliteException";
  return SqliteException(-1, "none");
}

class SqliteDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Open(files_.Path().c_str());
    db_.ExecUpdate("create table t (a INTEGER, b VARCHAR(10))");
    db_.ExecUpdate("insert into t values (1, 'one'), (NULL, NULL)");
  }

  TestDatabase files_;
  SqliteDb db_;
};

TEST_F(SqliteDbTest, ScalarWithoutRowsIsALayerError) {
  SqliteException error = Thrown([&] { db_.ExecScalar("select a from t where 0", 0); });
  EXPECT_EQ(1000, error.Code());
  EXPECT_STREQ("DB_LAYER_ERROR[1000]: Invalid scalar query", error.Message());
  // The second call shows the NULL row's column yields the caller's nullValue, -5.
  EXPECT_EQ(1, db_.ExecScalar("select a from t where a = 1", 0));
  EXPECT_EQ(-5, db_.ExecScalar("select a from t where a is null", -5));
}

TEST_F(SqliteDbTest, SqliteErrorsCarrySqlitesText) {
  SqliteException prepare = Thrown([&] { db_.Prepare("insert into t (nope) values (1)"); });
  EXPECT_EQ(1, prepare.Code());
  EXPECT_STREQ("SQLITE_ERROR[1]: table t has no column named nope", prepare.Message());

  SqliteException exec = Thrown([&] { db_.ExecUpdate("select * from missing"); });
  EXPECT_STREQ("SQLITE_ERROR[1]: no such table: missing", exec.Message());

  SqliteException query = Thrown([&] { db_.ExecQuery("select nope from t"); });
  EXPECT_STREQ("SQLITE_ERROR[1]: no such column: nope", query.Message());
}

TEST_F(SqliteDbTest, ClosedConnectionRefusesWork) {
  SqliteDb closed;
  EXPECT_STREQ("DB_LAYER_ERROR[1000]: Database not open",
               Thrown([&] { closed.ExecUpdate("select 1"); }).Message());
  EXPECT_EQ(1000, Thrown([&] { closed.ExecQuery("select 1"); }).Code());
  EXPECT_EQ(1000, Thrown([&] { closed.Prepare("select 1"); }).Code());
  closed.Close();  // closing a closed connection is harmless
}

TEST_F(SqliteDbTest, QueryWalksRowsAndChecksIndexes) {
  SqliteQuery query = db_.ExecQuery("select a, b from t order by a desc");
  ASSERT_FALSE(query.AtEnd());
  EXPECT_EQ(2, query.FieldCount());
  // Rows are ordered by a descending, so the first row is (1, 'one').
  EXPECT_STREQ("one", query.FieldText(1));
  EXPECT_EQ(SQLITE_INTEGER, query.FieldType(0));
  EXPECT_STREQ("DB_LAYER_ERROR[1000]: Invalid field index requested",
               Thrown([&] { query.FieldText(2); }).Message());
  EXPECT_EQ(1000, Thrown([&] { query.FieldType(-1); }).Code());
  query.NextRow();
  // At the row (NULL, NULL) FieldText gives null and FieldInt gives the fallback 9.
  EXPECT_EQ(nullptr, query.FieldText(1));
  EXPECT_EQ(9, query.FieldInt(0, 9));
  query.NextRow();
  EXPECT_TRUE(query.AtEnd());
  query.Finalize();
  // After Finalize even AtEnd throws rather than touching a freed statement.
  EXPECT_STREQ("DB_LAYER_ERROR[1000]: Null Virtual Machine pointer",
               Thrown([&] { query.AtEnd(); }).Message());
}

TEST_F(SqliteDbTest, StatementBindsByNameAndReportsUnknownNames) {
  SqliteStatement insert = db_.Prepare("insert into t (a, b) values (:a, :b)");
  EXPECT_STREQ("DB_LAYER_ERROR[1000]: Parameter ':c' is not valid for this statement",
               Thrown([&] { insert.ParamIndex(":c"); }).Message());
  insert.BindInt(":a", 7);
  insert.BindText(":b", "seven");
  EXPECT_EQ(1, insert.Execute());
  // The length 5 binds only "eight". The bytes after the NUL are never stored, as the count below
  // shows.
  insert.BindTextNoCopy(insert.ParamIndex(":b"), "eight\0hidden", 5);
  insert.BindInt(insert.ParamIndex(":a"), 8);
  EXPECT_EQ(1, insert.Execute());
  insert.Finalize();
  EXPECT_EQ(1000, Thrown([&] { insert.Execute(); }).Code());
  // The row-value IN matches both inserted rows, so the count is 2 only if both binds were stored
  // as shown.
  EXPECT_EQ(2, db_.ExecScalar("select count(*) from t where (a, b) in (values (7, 'seven'), "
                              "(8, 'eight'))",
                              0));
}

TEST_F(SqliteDbTest, FailedExecuteThrowsAndLeavesTheStatementUsable) {
  db_.ExecUpdate("create table u (k INTEGER primary key)");
  SqliteStatement insert = db_.Prepare("insert into u values (:k)");
  insert.BindInt(":k", 1);
  insert.Execute();
  // Inserting k = 1 again breaks the primary key. The statement is still usable, and binding 2
  // next succeeds.
  SqliteException duplicate = Thrown([&] { insert.Execute(); });
  EXPECT_EQ(SQLITE_CONSTRAINT, duplicate.Code());
  insert.BindInt(":k", 2);
  EXPECT_EQ(1, insert.Execute());
}

TEST_F(SqliteDbTest, CloseRefusesWhileAStatementLives) {
  SqliteStatement statement = db_.Prepare("select 1");
  EXPECT_STREQ("DB_LAYER_ERROR[1000]: Unable to close database",
               Thrown([&] { db_.Close(); }).Message());
  statement.Finalize();
  db_.Close();
  EXPECT_FALSE(db_.IsOpen());
}

TEST_F(SqliteDbTest, TableExistsTakesTheNameAsALiteral) {
  EXPECT_TRUE(db_.TableExists("t"));
  EXPECT_FALSE(db_.TableExists("missing"));
  // The quote characters are taken as part of the name by %Q, so no such table is found.
  EXPECT_FALSE(db_.TableExists("x' or '1'='1"));
}

TEST_F(SqliteDbTest, LockHeldElsewhereFailsWithBusyAfterTheTimeout) {
  EXPECT_EQ(60000, SqliteDb().BusyTimeout());
  SqliteDb holder;
  holder.Open(files_.Path().c_str());
  holder.ExecUpdate("BEGIN EXCLUSIVE");
  db_.SetBusyTimeout(20);
  // The holder's exclusive lock outlasts the 20 ms timeout, so the insert fails with SQLITE_BUSY
  // (5).
  SqliteException busy = Thrown([&] { db_.ExecUpdate("insert into t values (3, 'three')"); });
  EXPECT_EQ(5, busy.Code());
  EXPECT_STREQ("SQLITE_BUSY[5]: database is locked", busy.Message());
  holder.ExecUpdate("COMMIT");
  // After COMMIT releases the lock, the same insert succeeds.
  EXPECT_EQ(1, db_.ExecUpdate("insert into t values (3, 'three')"));
}

TEST_F(SqliteDbTest, MemoryImageIsADatabaseFile) {
  SqliteDb image;
  image.OpenMemoryImage();
  image.ExecUpdate("create table m (v); insert into m values ('kept')");
  int64_t size = 0;
  const unsigned char* bytes = image.MainImage(&size);
  // An SQLite file starts with a 100-byte header whose first bytes are "SQLite format 3".
  ASSERT_GE(size, 100);
  EXPECT_EQ(0, std::string(reinterpret_cast<const char*>(bytes), 15).compare("SQLite format 3"));
  EXPECT_EQ(1000, Thrown([&] {
                    int64_t ignored;
                    // db_ is opened from a file, so it has no memory image.
                    db_.MainImage(&ignored);
                  }).Code());
}

TEST_F(SqliteDbTest, LinksAreNeverFollowed) {
  // An empty file: SQLite would make a database of it, were the link followed.
  const std::string target = files_.Path("target");
  { std::ofstream create(target); }
  ASSERT_EQ(0, ::symlink(target.c_str(), files_.Path("link.db").c_str()));
  ASSERT_EQ(0, ::mkdir(files_.Path("real").c_str(), 0700));
  ASSERT_EQ(0, ::symlink(files_.Path("real").c_str(), files_.Path("linked-folder").c_str()));
  for (const char* name : {"link.db", "linked-folder/new.db"}) {
    SqliteDb db;
    // & 0xff drops the extended code and leaves the primary SQLITE_CANTOPEN. This holds both for a
    // link as the file and for a link as a folder in the path.
    EXPECT_EQ(SQLITE_CANTOPEN, Thrown([&] { db.Open(files_.Path(name).c_str()); }).Code() & 0xff) << name;
  }
  SqliteDb image;
  image.OpenMemoryImage();
  SqlFormatBuffer attach;
  attach.Format("ATTACH DATABASE %Q AS source", ("file:" + files_.Path("link.db") + "?mode=ro").c_str());
  // ATTACH uses the memory connection's flags, so a link is refused there too.
  EXPECT_EQ(SQLITE_CANTOPEN, Thrown([&] { image.ExecUpdate(attach); }).Code() & 0xff);
  // A journal that is a link fails the write instead of overwriting the target.
  ASSERT_EQ(0, ::symlink(target.c_str(), (files_.Path() + "-journal").c_str()));
  // Only the throw matters here, because the journal is a link and SQLite will not write through
  // it.
  Thrown([&] { db_.ExecUpdate("insert into t values (2, 'two')"); });

  // The target is still empty and the linked folder still has no files, so nothing was written
  // through any link.
  EXPECT_EQ(0, std::filesystem::file_size(target));
  EXPECT_TRUE(std::filesystem::is_empty(files_.Path("real")));
}

}  // namespace
}  // namespace vantu
