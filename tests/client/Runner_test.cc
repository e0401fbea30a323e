// pelmorunner with the component against the stand-in cloud: the runner's
// line interface, profiles, and the company ID the component loads.
#include <json/reader.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "document/JsonAnswer.h"
#include "testing/ChildProcessFiles.h"
#include "testing/RunnerProcess.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

constexpr char kCompanyKey[] = "DEMO-KEY";  // the sample fixture's company 1001

// The null value from a line that does not parse has no "error" member, so a malformed runner
// answer fails the isMember checks instead of passing them.
Json::Value Parse(const std::string& line) {
  Json::Value value;
  ParseJsonAnswer(line, &value);  // null when it does not parse
  return value;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const Json::Value fixture = ReadSampleFixture();
    ASSERT_TRUE(cloud_.Start(fixture, &error)) << error;
    ASSERT_TRUE(runner_.Prepare(cloud_.port(), kCompanyKey, &error)) << error;
  }

  // Adds the bool comparison as 0 or 1 for each journal entry; an entry without a "command" member
  // reads as an empty string and is never counted for a non-empty command.
  int CloudCalls(const std::string& command) {
    int n = 0;
    for (const Json::Value& line : cloud_.Journal()) n += line["command"].asString() == command;
    return n;
  }

  CloudProcess cloud_;
  RunnerProcess runner_;
};

TEST_F(RunnerTest, AnswersEveryLineInOrderAndEndsWithZero) {
  // Thirteen inputs give thirteen answers in the same order: a malformed line, an unknown method,
  // wrong argument counts or kinds, a call after release, and out-of-range sleep or timeout values
  // each get an error line rather than ending the run.
  const RunnerProcess::Result run = runner_.Run({"-no-remote"}, {
      R"({"call":"getCompanyId","args":[]})",
      R"({"call":"reserved","args":["anything"]})",
      R"(not json)",
      R"({"call":"noSuchMethod","args":[]})",
      R"({"call":"getCompanyId","args":[1]})",
      R"({"call":"setLoginAccount","args":["a","b"]})",
      R"({"call":"checkHost","args":["callback"]})",
      R"({"wait":"onHostCheckResult","timeout_ms":20})",
      R"({"sleep_ms":10})",
      R"({"release":true})",
      R"({"call":"getCompanyId","args":[]})",
      R"({"sleep_ms":18446744073709551615})",
      R"({"wait":"onHostCheckResult","timeout_ms":9223372036854775807})",
  });
  // The runner still exits 0 although eight of its answers are errors.
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const std::vector<std::string> expected = {
      R"({"call":"getCompanyId","status":"NS_OK","result":"1001"})",
      R"({"call":"reserved","status":"NS_ERROR_NOT_IMPLEMENTED","result":null})",
  };
  ASSERT_EQ(run.lines.size(), 13u);
  EXPECT_EQ(run.lines[0], expected[0]);
  EXPECT_EQ(run.lines[1], expected[1]);
  for (int i : {2, 3, 4, 5, 6, 10, 11, 12}) EXPECT_TRUE(Parse(run.lines[i]).isMember("error")) << run.lines[i];
  // The wait answers with ok false once its 20 ms have passed and no onHostCheckResult was seen.
  EXPECT_EQ(run.lines[7], R"({"wait":"onHostCheckResult","ok":false})");
  EXPECT_EQ(run.lines[8], R"({"slept":10})");
  // After this release, the later getCompanyId at index 10 is answered with an error line.
  EXPECT_EQ(run.lines[9], R"({"released":true})");
}

// The exit codes are 4 for -window with no display (with no answer lines), 0 for -headless, and 1
// when both flags are given, even with no input lines.
TEST_F(RunnerTest, TheWindowWithoutADisplayExitsWithFourAndHeadlessRunsAsBefore) {
  // The runner's environment names no display.
  const RunnerProcess::Result window = runner_.Run({"-no-remote", "-window"}, {R"({"call":"getCompanyId","args":[]})"});
  EXPECT_EQ(window.exitCode, 4);
  EXPECT_NE(window.errors.find("no display"), std::string::npos) << window.errors;
  EXPECT_TRUE(window.lines.empty());

  const RunnerProcess::Result headless = runner_.Run({"-headless", "-no-remote"}, {R"({"call":"getCompanyId","args":[]})"});
  EXPECT_EQ(headless.exitCode, 0) << headless.errors;
  EXPECT_EQ(headless.lines, std::vector<std::string>{R"({"call":"getCompanyId","status":"NS_OK","result":"1001"})"});

  EXPECT_EQ(runner_.Run({"-window", "-headless"}, {}).exitCode, 1);
}

TEST_F(RunnerTest, StoredCompanyIdNeedsNoCloudCall) {
  const std::vector<std::string> ask = {R"({"call":"getCompanyId","args":[]})"};
  // Both runs use the same profile root, so the second run finds the ID stored by the first run's
  // construction.
  ASSERT_EQ(runner_.Run({}, ask).lines.at(0), R"({"call":"getCompanyId","status":"NS_OK","result":"1001"})");
  const int first = CloudCalls("Company.GetCompanyIdByKey");
  EXPECT_EQ(first, 1);  // construction asked; getCompanyId found it stored

  ASSERT_EQ(runner_.Run({}, ask).lines.at(0), R"({"call":"getCompanyId","status":"NS_OK","result":"1001"})");
  EXPECT_EQ(CloudCalls("Company.GetCompanyIdByKey"), first);
}

TEST_F(RunnerTest, WithoutCloudTheCompanyIdIsZeroAndTheFailureLogged) {
  // With the cloud stopped, the ID falls back to "0" while the call still reports NS_OK and the
  // runner exits 0; only the log shows the failure.
  cloud_.Stop();
  const RunnerProcess::Result run = runner_.Run({}, {R"({"call":"getCompanyId","args":[]})"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.lines.at(0), R"({"call":"getCompanyId","status":"NS_OK","result":"0"})");
  EXPECT_NE(runner_.Log().find("Network error, webservice access failure"), std::string::npos);
}

TEST_F(RunnerTest, ProfilesAreCreatedChosenAndHeldByOneRunner) {
  // The profile name keeps its space, as "Name=x y" in profiles.ini; an unknown name given to -P
  // exits with 2 and is named in the error output.
  EXPECT_EQ(runner_.Run({"-CreateProfile", "x y"}, {}).exitCode, 0);
  const std::string list = ReadFileText(runner_.ProfileRoot() + "/profiles.ini");
  EXPECT_NE(list.find("Name=x y"), std::string::npos) << list;

  EXPECT_EQ(runner_.Run({"-no-remote", "-P", "x y"}, {}).exitCode, 0);
  const RunnerProcess::Result unknown = runner_.Run({"-P", "nobody"}, {});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.errors.find("nobody"), std::string::npos);

  // While another runner holds the profile, a second one leaves it alone.
  const size_t path = list.find("Path=") + 5;
  // "Path=" is five characters long, so the folder runs from there to the next newline; it is the
  // only profile in the list, so its entry is the first one.
  const std::string profileFolder = runner_.ProfileRoot() + "/" + list.substr(path, list.find('\n', path) - path);
  // O_CLOEXEC keeps this descriptor out of the spawned runner, so the runner does not share the
  // exclusive flock and meets it as another holder would.
  const int held = ::open((profileFolder + "/.parentlock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0) << profileFolder;
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const RunnerProcess::Result busy = runner_.Run({"-P", "x y"}, {R"({"call":"getCompanyId","args":[]})"});
  ::close(held);
  // A held profile makes the runner exit with 3 before answering any line; the lock is released by
  // the close that follows the run.
  EXPECT_EQ(busy.exitCode, 3);
  EXPECT_TRUE(busy.lines.empty());
}

TEST_F(RunnerTest, AProfileListThatCannotBeReadIsNeverReplaced) {
  ASSERT_EQ(runner_.Run({"-CreateProfile", "first"}, {}).exitCode, 0);
  const std::string list = runner_.ProfileRoot() + "/profiles.ini";
  const std::string kept = runner_.ProfileRoot() + "/kept.ini";
  // profiles.ini becomes a symlink to the moved file; the runner must refuse it with exit 1 and
  // "cannot read" and leave the target's "Name=first" untouched.
  ASSERT_EQ(::rename(list.c_str(), kept.c_str()), 0);
  ASSERT_EQ(::symlink(kept.c_str(), list.c_str()), 0);

  const RunnerProcess::Result linked = runner_.Run({"-CreateProfile", "second"}, {});
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_NE(linked.errors.find("cannot read"), std::string::npos) << linked.errors;
  EXPECT_NE(ReadFileText(kept).find("Name=first"), std::string::npos);

  // unlink removes only the symlink, and the rename puts the real list back before the name check.
  ASSERT_EQ(::unlink(list.c_str()), 0);
  ASSERT_EQ(::rename(kept.c_str(), list.c_str()), 0);
  // A name carrying newlines would add a "[b]" section to the list; the runner rejects it with
  // exit 1 and writes nothing.
  EXPECT_EQ(runner_.Run({"-CreateProfile", "a\n[b]\nName=b"}, {}).exitCode, 1) << "one line only";
  EXPECT_EQ(ReadFileText(list).find("[b]"), std::string::npos);
}

}  // namespace
}  // namespace vantu
