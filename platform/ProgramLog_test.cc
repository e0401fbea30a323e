/*
 * Tests of StartLogging, each run in a forked child because glog's set-up is process-wide and is
 * initialised only once. StandardError captures the child's standard error in a file after the
 * child logs one line at each of three severities. The cases compare what reached standard error
 * against the service flag and the systemd variables, and check that the log files hold every line
 * whatever went to standard error.
 */
#include "platform/ProgramLog.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines a program logging with `log` under `systemdVariable` (null:
// none) writes to standard error, from a child process (the library's
// set-up is process-wide): an INFO, a WARNING and an ERROR line.
std::string StandardError(const ProgramLog& log, const char* systemdVariable, const std::string& folder) {
  const std::string errorFile = folder + "stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 2 marks a redirection that did not succeed; after dup2, descriptor 2 writes to the
    // file.
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(2);
    ::unsetenv("INVOCATION_ID");
    ::unsetenv("JOURNAL_STREAM");
    // Both systemd variables were cleared first, so the result depends only on systemdVariable and
    // not on the environment the tests run in.
    if (systemdVariable != nullptr) ::setenv(systemdVariable, "1", 1);
    StartLogging(log);
    LOG(INFO) << "an info line";
    LOG(WARNING) << "a warning line";
    LOG(ERROR) << "an error line";
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return ReadAll(errorFile);
}

bool Holds(const std::string& text, const char* line) { return text.find(line) != std::string::npos; }

TEST(ProgramLogTest, AServiceUnderSystemdAlsoSendsItsWarningsToStandardError) {
  const struct {
    const char* what;
    bool service;
    const char* systemdVariable;
    bool warningsOnStandardError;
  } cases[] = {
      {"a service run by systemd", true, "INVOCATION_ID", true},
      {"a service with its output in the journal", true, "JOURNAL_STREAM", true},
      {"a service run by hand", true, nullptr, false},
      {"a program that is no service", false, "INVOCATION_ID", false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder temp("programlog");
    const std::string folder = temp.path() + "/";
    ProgramLog log;
    // Each case logs under its own name, and the file search below picks files by that prefix.
    log.name = "probe" + std::to_string(round++);
    log.folder = folder;
    log.firstLine = "probe log";
    log.service = c.service;
    const std::string errors = StandardError(log, c.systemdVariable, folder);
    EXPECT_TRUE(Holds(errors, "an error line")) << errors;
    // Warnings reach standard error only when service is set and a systemd variable is present;
    // the last two cases show that neither condition is enough alone.
    EXPECT_EQ(Holds(errors, "a warning line"), c.warningsOnStandardError) << errors;
    // INFO never reaches standard error here, since the threshold is at least WARNING.
    EXPECT_FALSE(Holds(errors, "an info line")) << errors;
    // The file takes every line, whatever goes to standard error.
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
      // rfind at position 0 is a prefix test: glog appends the date, time and process to the base
      // name, and the "stderr" capture file does not match.
      if (entry.path().filename().string().rfind(log.name, 0) == 0) file += ReadAll(entry.path().string());
    }
    for (const char* line : {"probe log", "an info line", "a warning line", "an error line"}) {
      EXPECT_TRUE(Holds(file, line)) << line;
    }
  }
}

TEST(ProgramLogTest, WithoutAFolderEverythingGoesToStandardError) {
  TestFolder temp("programlog");
  ProgramLog log;
  log.name = "probe";
  log.noFolderLine = "probe: no folder";
  log.firstLine = "probe log";
  const std::string errors = StandardError(log, nullptr, temp.path() + "/");
  // With logtostderr every severity goes to standard error, INFO included, after the noFolderLine
  // that StartLogging prints first.
  for (const char* line : {"probe: no folder\n", "probe log", "an info line", "a warning line", "an error line"}) {
    EXPECT_TRUE(Holds(errors, line)) << line << " in " << errors;
  }
}

}  // namespace
}  // namespace vantu
