/*
 * Tests the administrator's commands against a temporary program folder, whose config/cor.cfg
 * starts as "CompanyID#OLD", and a temporary database folder. Run clears both streams before each
 * command, so every check sees only that command's output. FillStore builds the store that the
 * listing and forgetting tests read.
 */
#include "host/admin/AdminCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "schema/OfflineSchema.h"
#include "host/store/OfflineService.h"
#include "host/store/RecordRows.h"
#include "testing/TestDatabase.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

// Reads the whole file as bytes, so the GBK key is compared without any conversion.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class AdminCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    places_.programFolder = program_.path() + "/";
    places_.dataFolder = files_.Folder() + "/";
    std::filesystem::create_directory(program_.path() + "/config");
    // Every test starts with a known old key, so a refused key can be shown to leave the file
    // untouched.
    std::ofstream(program_.path() + "/config/cor.cfg") << "CompanyID#OLD";
  }

  int Run(AdminCommand::Kind kind, const std::string& argument = "") {
    AdminCommand command;
    command.kind = kind;
    command.argument = argument;
    out_.str("");
    err_.str("");
    return RunAdminCommand(command, places_, out_, err_);
  }

  // A store with the accounts alice (rows, downloaded) and bob.
  void FillStore() {
    OfflineService store;
    // The store is filled through its own Init, because the commands themselves only attach to an
    // existing database.
    ASSERT_TRUE(store.Init(files_.Path()));
    ASSERT_TRUE(store.SaveUser("alice", "secret-a", 10));
    // The second name is stored in GBK, so the commands must convert it in both directions.
    ASSERT_TRUE(store.SaveUser(Utf8ToGbk("李敏"), "secret-b", 20));
    std::vector<RecordRows> houses;
    houses.emplace_back(OfflineSchema::Table(OfflineTable::kRentHouse));
    for (const char* number : {"1", "2", "3"}) {
      Json::Value house(Json::objectValue);
      house["s_HouseNO"] = number;
      houses[0].Append(house);
    }
    // The three rent houses and the download mark go to alice only. That gives her row 3, 0, 0, 0
    // and a time, while the other account shows "never".
    ASSERT_TRUE(store.SaveAccountRows(1, "10", houses));
    ASSERT_TRUE(store.MarkDownloaded({{1, "10"}}));
  }

  TestFolder program_{"admin-program"};
  TestDatabase files_;
  AdminPlaces places_;
  std::ostringstream out_, err_;
};

TEST_F(AdminCommandsTest, CompanyKeyIsWrittenWholeOrRefused) {
  struct Case {
    std::string key;
    bool accepted;
    std::string stored;  // the file's key, GBK
  } cases[] = {
      {"DEMO-KEY", true, "DEMO-KEY"},
      {"\xe6\x80\xbb\xe5\xba\x97-01", true, "\xd7\xdc\xb5\xea-01"},  // 总店-01
      {"A#B", true, "A#B"},  // readers take everything after the first '#'
      {"", false, ""},
      {"A\nB", false, ""},
      {"A\r", false, ""},
      {"\tA", false, ""},
      {" A", false, ""},
      {"A ", false, ""},
      {"\xff\xfe", false, ""},             // not UTF-8
      {"\xf0\x9f\x98\x80", false, ""},     // not in GBK
  };
  for (const Case& c : cases) {
    // The old key is restored before each case, so each case's result stands on its own.
    std::ofstream(program_.path() + "/config/cor.cfg", std::ios::trunc) << "CompanyID#OLD";
    const int status = Run(AdminCommand::kCompanyKey, c.key);
    EXPECT_EQ(c.accepted ? 0 : 1, status) << c.key << err_.str();
    EXPECT_EQ(c.accepted ? "CompanyID#" + c.stored : "CompanyID#OLD", ReadBytes(program_.path() + "/config/cor.cfg"))
        << c.key;
    EXPECT_EQ(c.accepted, err_.str().empty()) << c.key;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(program_.path() + "/config")) {
    names.push_back(entry.path().filename());
  }
  // Only cor.cfg may remain in config: a write that stages its text in another file must not leave
  // that file behind.
  EXPECT_EQ((std::vector<std::string>{"cor.cfg"}), names) << "no temporary file stays";

  // Without the config folder the write fails, which must give status 1 and a "cannot write"
  // message.
  std::filesystem::remove_all(program_.path() + "/config");
  EXPECT_EQ(1, Run(AdminCommand::kCompanyKey, "NEW"));
  EXPECT_NE(std::string::npos, err_.str().find("cannot write")) << err_.str();
}

TEST_F(AdminCommandsTest, AccountsShowRowsAndLastDownloadButNoPassword) {
  FillStore();
  ASSERT_EQ(0, Run(AdminCommand::kAccounts)) << err_.str();
  std::istringstream lines(out_.str());
  std::string title, header, alice, limin, extra;
  std::getline(lines, title);
  std::getline(lines, header);
  std::getline(lines, alice);
  std::getline(lines, limin);
  EXPECT_FALSE(std::getline(lines, extra));
  EXPECT_EQ("Offline accounts in " + files_.Path() + ": 2", title);
  EXPECT_EQ("name\tlogin ID\trent houses\tsale houses\trent customers\tsale customers\tlast download", header);
  // Only the start of the line is matched, up to the year's first digits, because the exact time
  // depends on the clock and the time zone.
  EXPECT_EQ(0u, alice.find("alice\t10\t3\t0\t0\t0\t20")) << alice;  // a time of this century
  EXPECT_EQ("\xe6\x9d\x8e\xe6\x95\x8f\t20\t0\t0\t0\t0\tnever", limin);
  // Neither a saved password nor a hash of one may appear anywhere in the listing.
  EXPECT_EQ(std::string::npos, out_.str().find("secret")) << out_.str();
  EXPECT_EQ(std::string::npos, out_.str().find("pbkdf2")) << out_.str();
}

TEST_F(AdminCommandsTest, NamesCannotSteerTheTerminal) {
  // Trace: ESC becomes \x1b, "[31m" stays, the backslash becomes \x5c and BEL becomes \x07, so no
  // escape sequence reaches the terminal.
  EXPECT_EQ("a\\x1b[31mb\\x5c\\x07", DisplayName("a\x1b[31mb\\\x07"));
  EXPECT_EQ("\xe6\x9d\x8e", DisplayName("\xc0\xee"));        // 李 from GBK
  EXPECT_EQ("x\\xff\\x1b", DisplayName("x\xff\x1b"));      // not GBK: bytes by value
}

TEST_F(AdminCommandsTest, ForgetRemovesTheAccountNamedInUtf8) {
  FillStore();
  ASSERT_EQ(0, Run(AdminCommand::kForget, "alice")) << err_.str();
  EXPECT_EQ("VantuService: account alice removed with its 3 rows\n", out_.str());
  EXPECT_EQ(1, Run(AdminCommand::kForget, "alice"));
  EXPECT_EQ("VantuService: no account named alice\n", err_.str());
  ASSERT_EQ(0, Run(AdminCommand::kForget, "\xe6\x9d\x8e\xe6\x95\x8f")) << err_.str();  // 李敏, stored in GBK
  // With both accounts forgotten, the user table must be empty.
  EXPECT_EQ("0", files_.Value("select count(*) from PELMO_User"));
}

TEST_F(AdminCommandsTest, MissingDatabaseIsNeverCreated) {
  EXPECT_EQ(1, Run(AdminCommand::kAccounts));
  EXPECT_EQ("VantuService: no offline database at " + files_.Path() + "\n", err_.str());
  EXPECT_EQ(1, Run(AdminCommand::kForget, "alice"));
  // Neither failing command may leave a database file behind in the empty folder.
  EXPECT_TRUE(std::filesystem::is_empty(files_.Folder()));
}

TEST_F(AdminCommandsTest, WrongCommandLineShowsTheUsage) {
  EXPECT_EQ(2, Run(AdminCommand::kUsage));
  EXPECT_EQ(0u, err_.str().find("usage: VantuService")) << err_.str();
  EXPECT_TRUE(out_.str().empty());
}

}  // namespace
}  // namespace vantu
