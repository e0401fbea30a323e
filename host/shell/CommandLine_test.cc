/*
 * Table tests of the three classifiers: the joined text for install and uninstall, argv for the
 * administrator's commands, and the joining itself.
 */
#include "host/shell/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantu {
namespace {

// Any added blank, extra word or other spelling, even one letter off, runs the service instead.
TEST(CommandLineTest, OnlyTheWholeSwitchIgnoringCaseInstallsOrUninstalls) {
  struct Case {
    const char* text;
    ShellCommand expected;
  } cases[] = {
      {"/install", ShellCommand::kInstall},
      {"/INSTALL", ShellCommand::kInstall},
      {"/InStAlL", ShellCommand::kInstall},
      {"/uninstall", ShellCommand::kUninstall},
      {"/UNINSTALL", ShellCommand::kUninstall},
      {"", ShellCommand::kRunService},
      {"/install ", ShellCommand::kRunService},
      {" /install", ShellCommand::kRunService},
      {"/install now", ShellCommand::kRunService},
      {"install", ShellCommand::kRunService},
      {"-install", ShellCommand::kRunService},
      {"/installs", ShellCommand::kRunService},
      {"/uninstal", ShellCommand::kRunService},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyCommandLine(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Arguments are taken one argv entry each, so a blank inside one ("li min") stays in the argument,
// while "/accounts " with its blank is no switch at all.
TEST(CommandLineTest, AdministratorsCommandsTakeTheirArgumentsAsWords) {
  struct Case {
    std::vector<const char*> argv;
    AdminCommand::Kind kind;
    const char* argument;
  } cases[] = {
      {{"VantuService"}, AdminCommand::kNone, ""},
      {{"VantuService", "/install"}, AdminCommand::kNone, ""},
      {{"VantuService", "/companykey", "DEMO-KEY"}, AdminCommand::kCompanyKey, "DEMO-KEY"},
      {{"VantuService", "/CompanyKey", "总店 1"}, AdminCommand::kCompanyKey, "总店 1"},
      {{"VantuService", "/companykey"}, AdminCommand::kUsage, ""},
      {{"VantuService", "/companykey", "A", "B"}, AdminCommand::kUsage, ""},
      {{"VantuService", "/ACCOUNTS"}, AdminCommand::kAccounts, ""},
      {{"VantuService", "/accounts", "x"}, AdminCommand::kUsage, ""},
      {{"VantuService", "/forget", "li min"}, AdminCommand::kForget, "li min"},
      {{"VantuService", "/forget", ""}, AdminCommand::kForget, ""},
      {{"VantuService", "/forget"}, AdminCommand::kUsage, ""},
      {{"VantuService", "/forgets", "x"}, AdminCommand::kNone, ""},
      {{"VantuService", "/accounts "}, AdminCommand::kNone, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // argv is built from string literals; ClassifyAdminCommand reads only the first argc entries,
    // so no closing null is needed.
    for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
    const AdminCommand command = ClassifyAdminCommand(static_cast<int>(argv.size()), argv.data());
    // argv.back() names the case in a failure message.
    EXPECT_EQ(c.kind, command.kind) << argv.back();
    EXPECT_EQ(c.argument, command.argument) << argv.back();
  }
}

// An empty last argument leaves a trailing blank, and that blank is what keeps "/install" plus ""
// from installing.
TEST(CommandLineTest, ArgumentsAreJoinedWithoutTheProgramName) {
  struct Case {
    std::vector<const char*> argv;
    const char* text;
  } cases[] = {
      {{"VantuService"}, ""},
      {{"VantuService", "/install"}, "/install"},
      {{"VantuService", "/install", ""}, "/install "},
      {{"VantuService", "/install", "now"}, "/install now"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
    EXPECT_EQ(CommandText(static_cast<int>(argv.size()), argv.data()), c.text);
  }
}

}  // namespace
}  // namespace vantu
