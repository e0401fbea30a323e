#include "host/shell/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantu {
namespace {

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
