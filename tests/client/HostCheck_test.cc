// The component's host checks end to end: pelmorunner with the component,
// VantuService and the stand-in cloud, all on loopback. The offline search
// probes 127.0.0.1 only (the setting ProbeAddresses), so no probe ever
// leaves through this machine's adapters.
#include <json/reader.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"
#include "testing/ChildProcessFiles.h"
#include "testing/RunnerLines.h"
#include "testing/RunnerProcess.h"
#include "testing/TerminalClient.h"
#include "tests/host/HostProcess.h"
#include "text/CodePage.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

using std::chrono::seconds;

constexpr double kHostTime = 0.1;    // first download pass after 1 s, the next 60 s later
constexpr double kRunnerTime = 0.2;  // host-client waits of 180 ms, a heartbeat every 12 s

// Each test starts the cloud and a runner that probes loopback only. Tests that need a host call
// StartHost; TearDown stops the host and prints both logs after any failed check.
class HostCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Something else listening on the terminal port would answer the checks in the host's place.
    ASSERT_FALSE(TcpPortOpen(kTerminalTcpPort)) << "port 8136 is in use by another program";
    std::string error;
    const Json::Value fixture = ReadSampleFixture();
    ASSERT_TRUE(cloud_.Start(fixture, &error)) << error;
    ASSERT_TRUE(runner_.Prepare(cloud_.port(), "DEMO-KEY", &error, {RunnerProcess::kProbeLoopback})) << error;
  }
  void TearDown() override {
    host_.Stop(seconds(20));
    if (HasFailure()) std::cerr << "---- host log ----\n" << host_.Log() << "\n---- component log ----\n" << runner_.Log();
  }

  // Prepares the host against the same cloud and key, writes a true status, and starts it at
  // kHostTime. It then waits until the terminal port accepts connections, so callers can use the
  // host right away.
  void StartHost() {
    std::string error;
    ASSERT_TRUE(host_.Prepare(cloud_.port(), "DEMO-KEY", &error)) << error;
    host_.WriteStatus(true);
    ASSERT_TRUE(host_.Start(kHostTime, &error)) << error;
    ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  }

  // Saves an account on the host as a terminal does after an online login.
  void SaveAccount(const std::string& user, const std::string& password, const std::string& loginId) {
    TerminalClient terminal;
    ASSERT_TRUE(terminal.Connect(kTerminalTcpPort));
    // The last argument false makes this a save; the verification further down passes true.
    AccountPacket save(user, password, loginId, false);
    ASSERT_TRUE(terminal.Send(save));
    ASSERT_NE(terminal.Receive(), nullptr);
  }

  // The bool comparison adds 0 or 1 per journal entry.
  int CloudCalls(const std::string& command) {
    int n = 0;
    for (const Json::Value& line : cloud_.Journal()) n += line["command"].asString() == command;
    return n;
  }

  // Sends `hosts` to the cloud under "merge" through its control call; later GetList answers draw
  // on it.
  void SetHostList(const Json::Value& hosts) {
    Json::Value merge;
    merge["merge"]["hosts"] = hosts;
    ASSERT_TRUE(cloud_.Control(merge));
  }

  static Json::Value Host(const std::string& identity, const std::string& flag, const std::string& port) {
    Json::Value host;
    host["s_HostIdentity"] = identity;
    host["i_VerifyFlag"] = flag;
    host["s_HostIP"] = "127.0.0.1";
    host["s_HostPort"] = port;
    return host;
  }

  CloudProcess cloud_;
  HostProcess host_;
  RunnerProcess runner_;
};

// The three settings give the runner a known host to try first. A GetList count of 0 proves the
// cloud was not asked, and the identity reported is the cached one.
TEST_F(HostCheckTest, CachedHostIsCheckedWithoutTheCloud) {
  StartHost();
  const RunnerProcess::Result run = runner_.Run({}, {
      Call("setConfigValue", R"("LastIP","127.0.0.1")"),
      Call("setConfigValue", R"("LastPort","8136")"),
      Call("setConfigValue", R"("lastIdentity","CACHED-HOST")"),
      Call("checkHost", R"("$callback")"),
      Wait("onHostCheckResult", 10000),
      Wait("onHostConnected", 1000),
  }, seconds(60), kRunnerTime);
  ASSERT_EQ(run.exitCode, 0) << Dump(run);
  EXPECT_TRUE(Has(run.lines, WaitOk("onHostCheckResult", R"(["CACHED-HOST"])"))) << Dump(run);
  EXPECT_TRUE(Has(run.lines, WaitOk("onHostConnected", R"(["CACHED-HOST"])"))) << Dump(run);
  EXPECT_EQ(CloudCalls("HostMachine.GetList"), 0);
}

TEST_F(HostCheckTest, OnlineCheckTriesTheVerifiedHostsOfTheListInOrderAndRemembersTheOneThatAnswers) {
  StartHost();
  Json::Value hosts(Json::arrayValue);
  hosts.append(Host("PENDING", "0", "8136"));  // answers, but is not verified: never tried
  // SILENT's port 1 is not the host's port, so its check fails and the search goes on to
  // OFFICE-HOST.
  hosts.append(Host("SILENT", "1", std::to_string(1)));
  hosts.append(Host("OFFICE-HOST", "1", "8136"));
  SetHostList(hosts);

  const RunnerProcess::Result first = runner_.Run({}, {
      Call("setLoginAccount", R"("limin","pw1","3001")"),
      Call("checkHost", R"("$callback")"),
      Wait("onHostCheckResult", 10000),
      Wait("onHostConnected", 1000),
  }, seconds(60), kRunnerTime);
  EXPECT_TRUE(Has(first.lines, WaitOk("onHostCheckResult", R"(["OFFICE-HOST"])"))) << Dump(first);
  EXPECT_TRUE(Has(first.lines, WaitOk("onHostConnected", R"(["OFFICE-HOST"])"))) << Dump(first);
  EXPECT_EQ(CloudCalls("HostMachine.GetList"), 1);

  // The host found is remembered: the next check goes there without the cloud.
  const RunnerProcess::Result second = runner_.Run({}, {
      Call("checkHost", R"("$callback")"),
      Wait("onHostCheckResult", 10000),
  }, seconds(60), kRunnerTime);
  EXPECT_TRUE(Has(second.lines, WaitOk("onHostCheckResult", R"(["OFFICE-HOST"])"))) << Dump(second);
  // Still one: the second run asked for no list.
  EXPECT_EQ(CloudCalls("HostMachine.GetList"), 1);

  // The account handed over with the check is on the host: it verifies.
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kTerminalTcpPort));
  // true makes this a verification answered with a receipt. Any result but no-such-account shows
  // the account handed over reached the host.
  AccountPacket verify("limin", "pw1", "", true);
  ASSERT_TRUE(terminal.Send(verify));
  auto receipt = terminal.Receive();
  ASSERT_NE(receipt, nullptr);
  ASSERT_EQ(receipt->type, kReceiptPacket);
  EXPECT_NE(static_cast<ReceiptPacket*>(receipt.get())->result, kResultNoSuchAccount);
}

TEST_F(HostCheckTest, NoHostAnsweringGivesAnEmptyIdentity) {
  // An empty list and no host started: there is nothing to try.
  SetHostList(Json::Value(Json::arrayValue));
  const RunnerProcess::Result run = runner_.Run({}, {
      Call("checkHost", R"("$callback")"),
      Wait("onHostCheckResult", 10000),
      Wait("onHostConnected", 300),
  }, seconds(60), kRunnerTime);
  EXPECT_TRUE(Has(run.lines, WaitOk("onHostCheckResult", R"([""])"))) << Dump(run);
  // onHostConnected never fires, so its 300 ms wait reports ok false.
  EXPECT_TRUE(Has(run.lines, R"({"wait":"onHostConnected","ok":false})")) << Dump(run);
}

TEST_F(HostCheckTest, OfflineLoginsGetTheHostsVerdictAndTheDatabase) {
  StartHost();
  SaveAccount("limin", "right", "3001");
  // The first download pass starts about 1 s in at kHostTime, so limin, saved before it, gets
  // data. zhaoli, saved after it, has none until the next pass.
  ASSERT_TRUE(host_.WaitForLog("Offline download end", seconds(30)));
  SaveAccount("zhaoli", "right", "3002");  // no data until the next pass, a minute away

  // Each case runs a fresh runner. Only the first logs in; the others fail for an unknown user, a
  // wrong password and missing data.
  struct Case {
    const char* user;
    const char* password;
    const char* callback;
    std::string message;
  } cases[] = {
      {"limin", "right", "onHostCheckResult", "Offline"},
      {"nobody", "right", "onOfflineLoginFailed", "暂无离线账号，请在线登录"},
      {"limin", "wrong", "onOfflineLoginFailed", "密码错误"},
      {"zhaoli", "right", "onOfflineLoginFailed", "暂无离线数据，请在线登录"},
  };
  for (const Case& c : cases) {
    const RunnerProcess::Result run = runner_.Run({}, {
        Call("setLoginAccount", std::string("\"") + c.user + "\",\"" + c.password + "\",\"\""),
        Call("checkOfflineHost", R"("$callback")"),
        Wait(c.callback, 20000),
    }, seconds(60), kRunnerTime);
    EXPECT_TRUE(Has(run.lines, WaitOk(c.callback, "[\"" + c.message + "\"]"))) << c.user << "\n" << Dump(run);
  }
  // The successful login left the host's database in the profile folder.
  const std::string list = ReadFileText(runner_.ProfileRoot() + "/profiles.ini");
  // The 5 skips "Path="; the text up to the newline is the profile folder relative to ProfileRoot.
  const size_t path = list.find("Path=") + 5;
  const std::string database =
      runner_.ProfileRoot() + "/" + list.substr(path, list.find('\n', path) - path) + "/pelmo_offline.db";
  struct stat info;
  ASSERT_EQ(::stat(database.c_str(), &info), 0) << database;
  EXPECT_GT(info.st_size, 0);
  // The database copied into the profile is readable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HostCheckTest, OfflineLoginWithoutAHostSaysNoHostWasFound) {
  // No host is started, so the loopback search finds nobody and the failure callback must come
  // within 30 s.
  const RunnerProcess::Result run = runner_.Run({}, {
      Call("setLoginAccount", R"("limin","right","")"),
      Call("checkOfflineHost", R"("$callback")"),
      Wait("onOfflineLoginFailed", 30000),
  }, seconds(60), kRunnerTime);
  EXPECT_TRUE(Has(run.lines, WaitOk("onOfflineLoginFailed", R"(["未检测到离线主机"])"))) << Dump(run);
}

TEST_F(HostCheckTest, HeartbeatReportsALostHostOnceAndStops) {
  StartHost();
  std::thread stopper;
  // The lambda starts the stopper before Run blocks; one second in, the thread stops the host
  // while the runner is already waiting.
  const RunnerProcess::Result run = [&] {
    // The host goes away while the runner waits; the heartbeat (every 3 s
    // at this time scale) notices it once.
    stopper = std::thread([&] {
      std::this_thread::sleep_for(seconds(1));
      host_.Stop(seconds(20));
    });
    // A time scale of 0.05 instead of kRunnerTime's 0.2 turns the 12 s heartbeat into 3 s. The
    // second 8 s wait covers more than two further beats and must time out.
    return runner_.Run({}, {
        Call("setConfigValue", R"("LastIP","127.0.0.1")"),
        Call("setConfigValue", R"("LastPort","8136")"),
        Call("setConfigValue", R"("lastIdentity","OFFICE-HOST")"),
        Call("checkHost", R"("$callback")"),
        Wait("onHostConnected", 10000),
        Wait("onHostLost", 15000),
        Wait("onHostLost", 8000),
    }, seconds(90), 0.05);
  }();
  // Joined after Run returns, so the thread never outlives the test's host_.
  stopper.join();
  EXPECT_TRUE(Has(run.lines, WaitOk("onHostLost", "[0]"))) << Dump(run);
  EXPECT_TRUE(Has(run.lines, R"({"wait":"onHostLost","ok":false})")) << Dump(run);
  // The log line confirms that the loss came from the regular host check.
  EXPECT_NE(runner_.Log().find("Regularly check the host failure"), std::string::npos);
}

}  // namespace
}  // namespace vantu
