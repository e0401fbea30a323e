/*
 * Drives MoveEarlierDatabase on a user folder and a state folder made fresh in a temporary folder
 * for each test. Databases are made through OfflineService and read back with raw SQLite. Folder
 * listings show which files the move left, moved or removed. The cases cover a plain move, a hot
 * journal, a state database that wins or is replaced, links and foreign files, and a file that is
 * no database.
 */
#include "host/unit/EarlierDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/store/OfflineService.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

namespace fs = std::filesystem;

// Raw SQLite on a file, beside the store's own access.
std::string Value(const std::string& path, const std::string& sql) {
  // Returns the first column of the first row as text. It gives "NULL" for SQL NULL, and
  // "<unreadable>" when the file does not open, the SQL fails or no row comes.
  sqlite3* db = nullptr;
  std::string value = "<unreadable>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
  }
  // Closed even when the open failed, since sqlite3_open_v2 may hand back a connection then;
  // closing null does nothing.
  sqlite3_close(db);
  return value;
}

class EarlierDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both paths end with a slash, since file names are appended to them directly.
    userPath_ = temp_.path() + "/user/";
    statePath_ = temp_.path() + "/state/";
    fs::create_directory(userPath_);
    fs::create_directory(statePath_);
  }

  // A database with the accounts `names`.
  static void MakeDatabase(const std::string& path, std::initializer_list<const char*> names) {
    OfflineService store;
    ASSERT_TRUE(store.Init(path));
    int loginId = 1;
    for (const char* name : names) ASSERT_TRUE(store.SaveUser(name, "pw", loginId++));
  }

  EarlierDatabase Move() {
    return MoveEarlierDatabase(OwnedFolder::Open(userPath_, false), OwnedFolder::Open(statePath_, false));
  }

  std::string UserDb() const { return userPath_ + kOfflineDatabaseName; }
  std::string StateDb() const { return statePath_ + kOfflineDatabaseName; }

  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TestFolder temp_{"earlier-db"};
  std::string userPath_, statePath_;
};

TEST_F(EarlierDatabaseTest, NothingToMove) {
  EXPECT_EQ(EarlierDatabase::kNone, Move());
  EXPECT_TRUE(Names(statePath_).empty());
}

TEST_F(EarlierDatabaseTest, DatabaseAndStatusMoveIntoTheStateFolderOnce) {
  MakeDatabase(UserDb(), {"alice", "bob"});
  std::ofstream(userPath_ + "service.json") << "{\"status\": true}\n";
  std::ofstream(userPath_ + "config.json") << "{}";
  // The leftover .moving file must be replaced and config.json must stay behind, as the listings
  // below check.
  std::ofstream(statePath_ + "pelmo_offline.db.moving") << "left by a crash";

  EXPECT_EQ(EarlierDatabase::kMoved, Move());
  EXPECT_EQ("2", Value(StateDb(), "select count(*) from PELMO_User"));
  EXPECT_EQ("ok", Value(StateDb(), "PRAGMA integrity_check"));
  // Only the database and the status file remain, with no companion and no .moving copy.
  EXPECT_EQ((std::vector<std::string>{"pelmo_offline.db", "service.json"}), Names(statePath_));
  // service.json is copied, not moved, so it remains in the user folder too.
  EXPECT_EQ((std::vector<std::string>{"config.json", "service.json"}), Names(userPath_))
      << "the user's settings stay";
  int userId = 0;
  OfflineService store;
  ASSERT_TRUE(store.Init(StateDb()));
  EXPECT_TRUE(store.CheckUser("bob", "pw", &userId));

  // The first move removed the user's database, so a second run finds nothing.
  EXPECT_EQ(EarlierDatabase::kNone, Move()) << "once";
}

// A crash in the middle of a transaction left pages of it in the file and
// the journal that undoes them: the move takes the state before it.
TEST_F(EarlierDatabaseTest, AHotJournalIsRolledBackBeforeTheCopy) {
  const std::string original = temp_.path() + "/original.db";
  MakeDatabase(original, {});
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(original.c_str(), &db));
  // 2000 rows with long names give the table many pages, and every password is 'pw'.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                                    "INSERT INTO PELMO_User (s_UserName, s_PassWord, i_LoginID) "
                                    "SELECT 'u' || i || printf('%.200c', 'x'), 'pw', i FROM n",
                                    nullptr, nullptr, nullptr));
  // A small cache makes SQLite write changed pages before the commit.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; UPDATE PELMO_User SET s_PassWord = "
                                        "printf('%.300c', 'y')", nullptr, nullptr, nullptr));
  // The files as a crash would leave them, the transaction half written.
  fs::copy_file(original, UserDb());
  // Copied while the update is still open, so the file holds changed pages and the journal holds
  // what undoes them.
  fs::copy_file(original + "-journal", UserDb() + "-journal");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  EXPECT_EQ(EarlierDatabase::kMoved, Move());
  EXPECT_EQ("ok", Value(StateDb(), "PRAGMA integrity_check"));
  // 2000 rows of the two-character 'pw' sum to 4000. The half-written update would give 300 each,
  // so 4000 shows the journal was rolled back.
  EXPECT_EQ("2000 4000", Value(StateDb(), "select count(*) || ' ' || sum(length(s_PassWord)) from PELMO_User"));
  EXPECT_FALSE(fs::exists(StateDb() + "-journal"));
  // The user's journal went along with the database, leaving that folder empty.
  EXPECT_TRUE(Names(userPath_).empty());
}

TEST_F(EarlierDatabaseTest, TheStateFoldersAccountsWin) {
  MakeDatabase(UserDb(), {"alice"});
  MakeDatabase(StateDb(), {"carol"});
  // The state database has an account of its own, so both databases stay as they were.
  EXPECT_EQ(EarlierDatabase::kLeft, Move());
  EXPECT_EQ("carol", Value(StateDb(), "select s_UserName from PELMO_User"));
  EXPECT_EQ("alice", Value(UserDb(), "select s_UserName from PELMO_User")) << "left where it is";
}

TEST_F(EarlierDatabaseTest, AStateDatabaseWithoutAccountsIsReplaced) {
  MakeDatabase(UserDb(), {"alice"});
  MakeDatabase(StateDb(), {});
  EXPECT_EQ(EarlierDatabase::kMoved, Move());
  EXPECT_EQ("alice", Value(StateDb(), "select s_UserName from PELMO_User"));
  EXPECT_FALSE(fs::exists(UserDb()));
}

TEST_F(EarlierDatabaseTest, LinksAndOtherFilesAreLeftAlone) {
  const std::string elsewhere = temp_.path() + "/elsewhere.db";
  MakeDatabase(elsewhere, {"alice"});
  // First the database itself is a link, then its journal, then a file with a second hard link;
  // each is refused and the state folder stays empty.
  fs::create_symlink(elsewhere, UserDb());
  EXPECT_EQ(EarlierDatabase::kRefused, Move());
  EXPECT_TRUE(fs::is_symlink(UserDb()));
  EXPECT_TRUE(Names(statePath_).empty());

  fs::remove(UserDb());
  MakeDatabase(UserDb(), {"alice"});
  fs::create_symlink(elsewhere, UserDb() + "-journal");
  EXPECT_EQ(EarlierDatabase::kRefused, Move()) << "a journal that is a link";
  EXPECT_TRUE(Names(statePath_).empty());

  fs::remove(UserDb() + "-journal");
  ASSERT_EQ(0, ::link(UserDb().c_str(), (temp_.path() + "/second-name").c_str()));
  EXPECT_EQ(EarlierDatabase::kRefused, Move()) << "a file with a second name";
  ::unlink((temp_.path() + "/second-name").c_str());

  // Giving a file to another user needs root, so this case runs only as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(UserDb().c_str(), 12345, 12345));
    EXPECT_EQ(EarlierDatabase::kRefused, Move()) << "another user's file";
    EXPECT_TRUE(Names(statePath_).empty());
  }
}

TEST_F(EarlierDatabaseTest, AFileThatIsNoDatabaseStaysWhereItIs) {
  // 4096 bytes of 'x' are no SQLite database, so the copy fails and the user's file stays.
  std::ofstream(UserDb()) << std::string(4096, 'x');
  EXPECT_EQ(EarlierDatabase::kFailed, Move());
  EXPECT_TRUE(fs::exists(UserDb()));
  EXPECT_TRUE(Names(statePath_).empty());
}

}  // namespace
}  // namespace vantu
