/*
 * Tests the utmp reader with a file written from real utmp structs, the session choice with
 * hand-made records and a fake liveness check, and the account lookup against the system's
 * password database.
 */
#include "platform/ConsoleUser.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace vantu {
namespace {

LoginRecord Record(short type, pid_t pid, const char* line, const char* user, const char* host) {
  LoginRecord record;
  record.type = type;
  record.pid = pid;
  record.line = line;
  record.user = user;
  record.host = host;
  return record;
}

TEST(ConsoleUserTest, ReadsUtmpRecordsWithFullWidthFields) {
  std::vector<struct utmp> raw(2);
  // Zeroing first leaves every field that is not set below empty.
  std::memset(raw.data(), 0, sizeof(struct utmp) * raw.size());
  raw[0].ut_type = LOGIN_PROCESS;
  raw[0].ut_pid = 11;
  std::strncpy(raw[0].ut_line, "tty1", sizeof(raw[0].ut_line));
  std::strncpy(raw[0].ut_user, "LOGIN", sizeof(raw[0].ut_user));
  raw[1].ut_type = USER_PROCESS;
  raw[1].ut_pid = 22;
  std::strncpy(raw[1].ut_line, "tty2", sizeof(raw[1].ut_line));
  // A user name filling the whole field has no terminating NUL.
  std::memset(raw[1].ut_user, 'u', sizeof(raw[1].ut_user));
  std::strncpy(raw[1].ut_host, ":0", sizeof(raw[1].ut_host));

  // mkstemp creates a unique file; it is closed, rewritten through an ofstream, and removed once
  // it has been read.
  char path[] = "/tmp/vantu_utmp_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), sizeof(struct utmp) * raw.size());
    out.write("torn", 4);  // an incomplete record at the end
  }
  std::vector<LoginRecord> records = ReadLoginRecords(path);
  ::unlink(path);

  // Two records, not three: the four trailing bytes are shorter than a record and are dropped.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, LOGIN_PROCESS);
  EXPECT_EQ(records[0].line, "tty1");
  EXPECT_EQ(records[0].user, "LOGIN");
  EXPECT_EQ(records[1].type, USER_PROCESS);
  EXPECT_EQ(records[1].pid, 22);
  EXPECT_EQ(records[1].user, std::string(sizeof(raw[1].ut_user), 'u'));
  EXPECT_EQ(records[1].host, ":0");
  EXPECT_TRUE(ReadLoginRecords("/nonexistent/utmp").empty());
}

TEST(ConsoleUserTest, SelectsTheActiveLocalSession) {
  // pid 99 is absent from this set, so the "dead" record fails the liveness check.
  const std::set<pid_t> alive = {1, 2, 3, 4, 5, 6};
  auto isAlive = [&](pid_t pid) { return alive.count(pid) > 0; };
  const LoginRecord remote = Record(USER_PROCESS, 1, "pts/0", "remote", "203.0.113.9");
  const LoginRecord graphical = Record(USER_PROCESS, 2, ":0", "anna", ":0");
  const LoginRecord text = Record(USER_PROCESS, 3, "tty3", "bert", "");
  const LoginRecord dead = Record(USER_PROCESS, 99, "tty4", "gone", "");
  const LoginRecord getty = Record(LOGIN_PROCESS, 5, "tty5", "LOGIN", "");
  const LoginRecord localPts = Record(USER_PROCESS, 6, "pts/1", "shell", "");
  // How the cases resolve: the second has no console session at all (one remote, one not a login,
  // one dead, and a pts line with no display). With no active match, the first console session in
  // order wins, anna or bert. The active "tty3" beats the earlier anna. A dead session on the
  // active "tty4" is skipped in favour of bert.
  struct Case {
    std::vector<LoginRecord> records;
    std::string active;
    std::string expected;
  } cases[] = {
      {{}, "tty1", ""},
      {{remote, getty, dead, localPts}, "tty4", ""},
      {{remote, graphical, text}, "", "anna"},
      {{remote, graphical, text}, "tty3", "bert"},
      {{remote, text, graphical}, "tty7", "bert"},
      {{dead, text}, "tty4", "bert"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectConsoleUserName(c.records, c.active, isAlive), c.expected) << "active " << c.active;
  }
}

TEST(ConsoleUserTest, LooksUpAccounts) {
  std::optional<ConsoleUser> root = LookupUser("root");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
  EXPECT_FALSE(root->home.empty());
  // An unknown name and an empty one both give none; the empty name returns before the database is
  // even asked.
  EXPECT_FALSE(LookupUser("no-such-user-vantu").has_value());
  EXPECT_FALSE(LookupUser("").has_value());
}

}  // namespace
}  // namespace vantu
