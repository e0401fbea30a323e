// The component's account, settings, local and cloud-backed methods through
// pelmorunner, against the stand-in cloud on loopback.
#include <json/reader.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "document/JsonAnswer.h"
#include "testing/ChildProcessFiles.h"
#include "testing/RunnerLines.h"
#include "testing/RunnerProcess.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

// A line that does not parse gives a null value, whose members read as empty. A bad line then
// fails the checks on its content instead of stopping the test.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  ParseJsonAnswer(text, &value);  // null when it does not parse
  return value;
}

class ComponentMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const Json::Value fixture = ReadSampleFixture();
    ASSERT_TRUE(cloud_.Start(fixture, &error)) << error;
    // The runner needs the cloud's port, so the cloud must start first.
    ASSERT_TRUE(runner_.Prepare(cloud_.port(), "DEMO-KEY", &error)) << error;
  }

  // The runner's answers to `calls`, one parsed line per call.
  std::vector<Json::Value> Answers(const std::vector<std::string>& calls) {
    // One runner process takes all the calls in order, so state set by an earlier call is visible
    // to later ones.
    const RunnerProcess::Result run = runner_.Run({}, calls);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<Json::Value> answers;
    for (const std::string& line : run.lines) answers.push_back(Parse(line));
    EXPECT_EQ(answers.size(), calls.size());
    // Padding or cutting to the call count keeps indexes like a[7] valid when lines are missing. A
    // short run then fails its expectations instead of reading past the end.
    answers.resize(calls.size());
    return answers;
  }

  // The cloud's journal entries for `command`, in journal order; tests count them to know which
  // cloud calls were made.
  std::vector<Json::Value> Journal(const std::string& command) {
    std::vector<Json::Value> found;
    for (const Json::Value& line : cloud_.Journal()) {
      if (line["command"].asString() == command) found.push_back(line);
    }
    return found;
  }

  CloudProcess cloud_;
  RunnerProcess runner_;
};

TEST_F(ComponentMethodsTest, CloudBackedMethodsSendWhatTheCloudExpects) {
  // The login id "42" given to setLoginAccount reappears in the getOfflineDataCommand(2) input, so
  // that call depends on running after a[3].
  const std::vector<Json::Value> a = Answers({
      Call("getLocalHostInfo"),
      Call("registerHost", R"("{\"Name\":\"张伟\",\"Dept\":\"国贸店\",\"Phone\":\"1\",\"Memo\":\"<b>\"}")"),
      Call("findPassword", R"("not json")"),
      Call("setLoginAccount", R"("limin","pw","42")"),
      Call("getOfflineDataCommand", "2"),
      Call("getOfflineDataCommand", "0"),
      Call("getOfflineDataCommand", "5"),
      Call("getSystemConfigTime"),
  });
  for (const Json::Value& answer : a) EXPECT_EQ(answer["status"].asString(), "NS_OK") << answer.toStyledString();
  // The result is itself JSON text, hence the second parse.
  EXPECT_EQ(Parse(a[0]["result"].asString())["VerifiedFlag"].asInt(), -2) << a[0].toStyledString();

  EXPECT_TRUE(a[1]["result"].asBool()) << a[1].toStyledString();
  EXPECT_EQ(a[1]["out"]["message"].asString(), "");
  // The registration reached the cloud exactly once.
  const std::vector<Json::Value> add = Journal("HostMachine.Add");
  ASSERT_EQ(add.size(), 1u);
  const std::string input = add[0]["input"].asString();
  EXPECT_NE(input.find("\xe5\xbc\xa0\xe4\xbc\x9f"), std::string::npos) << "the name arrives as UTF-8: " << input;
  EXPECT_NE(input.find("8136"), std::string::npos) << input;
  EXPECT_EQ(input.find("<b>"), std::string::npos) << "markup in a value stays text: " << input;

  // An argument that is not JSON fails locally: result false, a message, and no Letter.GetPWDWrite
  // call to the cloud.
  EXPECT_FALSE(a[2]["result"].asBool());
  EXPECT_EQ(a[2]["out"]["message"].asString(), "数据解析错误！");
  EXPECT_TRUE(Journal("Letter.GetPWDWrite").empty());

  const std::string url = a[4]["out"]["url"].asString();
  // Only the part from the last '/' is compared, so the cloud's address and port do not matter.
  EXPECT_EQ(url.substr(url.rfind('/')), "/Terminal_GetRentCustomerList") << url;
  EXPECT_NE(a[4]["out"]["input"].asString().find(">42<"), std::string::npos) << a[4].toStyledString();
  // Kinds 0 and 5 give no command: both input and url stay empty.
  for (int i : {5, 6}) {
    EXPECT_EQ(a[i]["out"]["input"].asString(), "") << a[i].toStyledString();
    EXPECT_EQ(a[i]["out"]["url"].asString(), "") << a[i].toStyledString();
  }
  EXPECT_TRUE(Parse(a[7]["result"].asString()).isMember("AutoLockTime")) << a[7].toStyledString();
}

TEST_F(ComponentMethodsTest, AccountAndSettingsMethods) {
  // a[4] sees both saved accounts, and a[6] shows that the getSavedPassword call for an unknown
  // name in between changed nothing.
  const std::vector<Json::Value> a = Answers({
      Call("getLoginUrl"),
      Call("isHost"),
      Call("setLoginAccount", R"("zhaoli","pw1","")"),
      Call("setLoginAccount", R"("limin","pw2","3001")"),
      Call("getSavedUserNames"),
      Call("getSavedPassword", R"("nobody")"),
      Call("getSavedUserNames"),
      Call("setConfigValue", R"("LastUser","limin")"),
      Call("getLastUser"),
  });
  EXPECT_EQ(a[0]["result"].asString(), "http://127.0.0.1:" + std::to_string(cloud_.port()) + "/login.html");
  EXPECT_FALSE(a[1]["result"].asBool());
  // The saved names come as one comma-separated text: both accounts are listed, with and without a
  // login id.
  EXPECT_EQ(a[4]["result"].asString(), "limin,zhaoli");
  EXPECT_EQ(a[5]["result"].asString(), "");
  EXPECT_EQ(a[6]["result"].asString(), "limin,zhaoli") << "asking for a password adds no name";
  EXPECT_TRUE(a[7]["result"].asBool());
  EXPECT_EQ(a[8]["result"].asString(), "limin");
}

// An installed program folder belongs to root: the key a user sets lives in
// the user's own folder and wins over the program's file at the next start.
TEST_F(ComponentMethodsTest, CompanyKeyTheUserSetsOutlivesTheProgramsFile) {
  // The program's copy is given a key unknown to the cloud, so an ID of 1001 can only come from
  // the key the user set.
  const std::string programFile = runner_.ProgramFolder() + "/config/cor.cfg";
  std::ofstream(programFile, std::ios::trunc) << "CompanyID#UNKNOWN-KEY";
  std::vector<Json::Value> a = Answers({Call("setCompanyKey", R"("DEMO-KEY")"), Call("getCompanyId")});
  EXPECT_EQ(a[1]["result"].asString(), "1001") << a[1].toStyledString();
  // setCompanyKey writes the user's copy in the user data folder.
  EXPECT_EQ(ReadFileText(runner_.UserDataFolder() + "/cor.cfg"), "CompanyID#DEMO-KEY");

  // As if the program's file could not be changed by this user.
  std::ofstream(programFile, std::ios::trunc) << "CompanyID#UNKNOWN-KEY";
  // A second runner process: at start it must read the key from the user's copy, not the program's
  // file.
  a = Answers({Call("getCompanyId")});
  EXPECT_EQ(a[0]["result"].asString(), "1001") << a[0].toStyledString();
  EXPECT_EQ(Journal("Company.GetCompanyIdByKey").size(), 2u) << "the second start knows its ID already";
}

TEST_F(ComponentMethodsTest, TextGbkCannotHoldEndsTheArgumentThere) {
  // The emoji is outside GBK. The log line must end right after "before", and "after" must appear
  // nowhere in the log.
  Answers({Call("jsLog", R"("before😀after")")});
  const std::string log = runner_.Log();
  EXPECT_NE(log.find("js-log:before\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("after"), std::string::npos);
}

TEST_F(ComponentMethodsTest, DeletingAProfileStartsTheLauncherWithItsArgumentsAsTheyAre) {
  // A stand-in launcher in the runner's working folder records its arguments.
  const std::string record = runner_.root() + "/launcher-args";
  // The script writes each argument followed by '|' to the record file, so the record shows
  // exactly where one argument ends.
  WriteFileText(runner_.ProgramFolder() + "/Launcher",
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" + record + "'\n");
  ::chmod((runner_.ProgramFolder() + "/Launcher").c_str(), 0755);
  // The record is "/delete", then the argument split at its first '|'. An argument without '|'
  // arrives twice, and "$(id)" arrives unexpanded.
  struct Case {
    const char* argument;
    const char* recorded;
  } cases[] = {
      {R"x("x1.alpha|/home/u/.config/Vantu/pelmo/Profiles/a b \"c\"")x",
       "/delete|x1.alpha|/home/u/.config/Vantu/pelmo/Profiles/a b \"c\"|"},
      {R"x("only$(id)")x", "/delete|only$(id)|only$(id)|"},
      // Neither GBK nor cut: a folder cut at the emoji would name its parent.
      {R"x("x2.李敏|/home/李/.config/Vantu/pelmo/Profiles/😀b")x",
       "/delete|x2.李敏|/home/李/.config/Vantu/pelmo/Profiles/😀b|"},
  };
  for (const Case& c : cases) {
    ::unlink(record.c_str());
    // The sleep_ms line holds the session open so the launcher has time to write its record.
    Answers({Call("deleteXulConfigFiles", c.argument), R"({"sleep_ms":300})"});
    EXPECT_EQ(ReadFileText(record), c.recorded) << c.argument;
  }
}

TEST_F(ComponentMethodsTest, StopHostServiceOnATerminalOnlyLogs) {
  // isHost answers false in these runs. On such a terminal the call still reports NS_OK and its
  // only effect checked is a log line.
  const std::vector<Json::Value> a = Answers({Call("stopHostService")});
  EXPECT_EQ(a[0]["status"].asString(), "NS_OK");
  EXPECT_NE(runner_.Log().find("Stop host service"), std::string::npos);
}

}  // namespace
}  // namespace vantu
