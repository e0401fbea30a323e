// The LAN link's two versions end to end: pelmorunner with the component,
// VantuService and the stand-in cloud, and hosts of the test's own that speak
// only the plain link, all on loopback (the offline search probes 127.0.0.1
// only). A terminal pins the host's key while online; offline it tells its
// account only to a host showing a pinned key; without any pin it keeps the
// plain link, and so do terminals and hosts of the first version.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>

#include "cloud_standin/CloudProcess.h"
#include "config/MachineIdentity.h"
#include "discovery/BroadcastServer.h"
#include "net/tls/HostKeyStore.h"
#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"
#include "testing/ChildProcessFiles.h"
#include "testing/LoopbackCapture.h"
#include "testing/RunnerLines.h"
#include "testing/RunnerProcess.h"
#include "testing/ScriptedHost.h"
#include "testing/TerminalClient.h"
#include "tests/host/HostProcess.h"

namespace vantu {
namespace {

using std::chrono::seconds;

constexpr double kHostTime = 0.1;    // first download pass after 1 s, the next 60 s later
constexpr double kRunnerTime = 0.2;  // host-client waits of 180 ms
const char kUser[] = "limin";
const char kPassword[] = "S3cret-Pw!";
// The host's identity: the one it announces to the cloud, which lists it
// again under that identity at each of this machine's addresses. (A made-up
// remembered identity would meet the same host a second time, unpinned,
// wherever this machine has an address besides loopback.)
const std::string& Office() {
  static const std::string identity = ComputeHostIdentity(GetCpuId(), GetDiskSerial());
  return identity;
}
const char kNoHost[] = "未检测到离线主机";

// The runner's line for a callback called with one text.
std::string WaitOkText(const std::string& callback, const std::string& text) {
  return WaitOk(callback, "[\"" + text + "\"]");
}
std::string Quoted(const std::string& a, const std::string& b) { return "\"" + a + "\",\"" + b + "\""; }
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A host of the first version: the plain link only, identification, a
// verdict of 1 for any account and a small database. With `discovery` it
// also answers the offline search's probe (UDP 8436 on loopback).
class PlainHost {
 public:
  PlainHost()
      : host_([](ScriptedHost& h, ConnId conn, const Packet& packet) {
          if (packet.type == kAuthorizePacket) {
            AuthorizePacket welcome(kHostTag);
            h.Answer(conn, welcome, "welcome");
          } else if (packet.type == kAccountPacket && static_cast<const AccountPacket&>(packet).verify) {
            ReceiptPacket verdict(kReceiptForVerification, kResultVerified);
            h.Answer(conn, verdict, "verdict");
          } else if (packet.type == kCommandPacket) {
            SqliteFilePacket database(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'});
            h.Answer(conn, database, "database");
          }
        }) {}

  bool AnswerProbes() {
    BroadcastServer::SetPort(host_.port());
    return discovery_.Start();
  }
  uint16_t port() const { return host_.port(); }
  ScriptedHost& host() { return host_; }

 private:
  ScriptedHost host_;
  BroadcastServer discovery_{kDiscoveryUdpPort, INADDR_LOOPBACK};
};

class HostLinkVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TcpPortOpen(kTerminalTcpPort)) << "port 8136 is in use by another program";
    std::string error;
    const Json::Value fixture = ReadSampleFixture();
    ASSERT_TRUE(cloud_.Start(fixture, &error)) << error;
    ASSERT_TRUE(runner_.Prepare(cloud_.port(), "DEMO-KEY", &error, {RunnerProcess::kProbeLoopback})) << error;
  }
  void TearDown() override {
    StopHost();
    BroadcastServer::SetPort(kTerminalTcpPort);
    if (HasFailure())
      std::cerr << "---- host log ----\n" << host_.Log() << "\n---- component log ----\n" << runner_.AllLogs();
  }

  void StartHost(const std::vector<std::string>& settings = {}) {
    std::string error;
    ASSERT_TRUE(host_.Prepare(cloud_.port(), "DEMO-KEY", &error, settings)) << error;
    host_.WriteStatus(true);
    ASSERT_TRUE(host_.Start(kHostTime, &error)) << error;
    ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  }
  void StopHost() {
    host_.Stop(seconds(20));
    ASSERT_TRUE(WaitUntil([] { return !TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  }
  // The host's key is made anew, as when its state folder was lost.
  void NewHostKey() {
    StopHost();
    ::unlink((host_.DataFolder() + HostKeyStore::kKeyFile).c_str());
    ::unlink((host_.DataFolder() + HostKeyStore::kCertificateFile).c_str());
    std::string error;
    ASSERT_TRUE(host_.Start(kHostTime, &error)) << error;
    ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  }
  std::string HostFingerprint() const {
    return CertificateFingerprint(ReadFileText(host_.DataFolder() + HostKeyStore::kCertificateFile));
  }

  // A terminal of the first version saves the account (as after an online
  // login), and the host downloads its data.
  void SaveAccountOverThePlainLink() {
    TerminalClient terminal;
    ASSERT_TRUE(terminal.Connect(kTerminalTcpPort));
    AccountPacket save(kUser, kPassword, "3001", false);
    ASSERT_TRUE(terminal.Send(save));
    ASSERT_NE(terminal.Receive(), nullptr);
    ASSERT_TRUE(host_.WaitForLog("Offline download end", seconds(30)));
  }

  // The receipt a first-version terminal gets for verifying `user`.
  uint8_t PlainVerdict(const std::string& user, const std::string& password) {
    TerminalClient terminal;
    if (!terminal.Connect(kTerminalTcpPort)) return 0;
    AccountPacket verify(user, password, "", true);
    if (!terminal.Send(verify)) return 0;
    std::unique_ptr<Packet> receipt = terminal.Receive();
    if (!receipt || receipt->type != kReceiptPacket) return 0;
    return static_cast<ReceiptPacket*>(receipt.get())->result;
  }

  // The online check with the remembered host at `port`: its result.
  RunnerProcess::Result Online(uint16_t port, const std::string& user = kUser) {
    return runner_.Run({},
                       {
                           Call("setConfigValue", Quoted("LastIP", "127.0.0.1")),
                           Call("setConfigValue", Quoted("LastPort", std::to_string(port))),
                           Call("setConfigValue", Quoted("lastIdentity", Office())),
                           Call("setLoginAccount", Quoted(user, kPassword) + ",\"3001\""),
                           Call("checkHost", R"("$callback")"),
                           Wait("onHostCheckResult", 10000),
                           Wait("onHostConnected", 300),
                       },
                       seconds(60), kRunnerTime);
  }
  // The offline search, waiting for `callback`.
  RunnerProcess::Result Offline(const std::string& callback) {
    return runner_.Run({},
                       {
                           Call("setLoginAccount", Quoted(kUser, kPassword) + ",\"\""),
                           Call("checkOfflineHost", R"("$callback")"),
                           Wait(callback, 20000),
                       },
                       seconds(60), kRunnerTime);
  }

  CloudProcess cloud_;
  HostProcess host_;
  RunnerProcess runner_;
};

TEST_F(HostLinkVersionsTest, FirstOnlineContactPinsTheHostAndThePinnedHostIsSpokenToOverTls) {
  StartHost();
  SaveAccountOverThePlainLink();  // an old terminal against the new host: as before
  EXPECT_EQ(PlainVerdict(kUser, kPassword), kResultVerified);

  const RunnerProcess::Result online = Online(kTerminalTcpPort);
  EXPECT_TRUE(Has(online.lines, WaitOkText("onHostCheckResult", Office()))) << Dump(online);
  EXPECT_TRUE(Has(online.lines, WaitOkText("onHostConnected", Office()))) << Dump(online);
  ASSERT_NE(HostFingerprint(), "");
  EXPECT_NE(runner_.AllLogs().find(std::string("Host key pinned: ") + Office() + " " + HostFingerprint()),
            std::string::npos);

  const RunnerProcess::Result offline = Offline("onHostCheckResult");
  EXPECT_TRUE(Has(offline.lines, WaitOkText("onHostCheckResult", "Offline"))) << Dump(offline);
  EXPECT_EQ(Count(runner_.AllLogs(), "Host link over TLS"), 2u);
  EXPECT_EQ(Count(host_.Log(), "Terminal link over TLS"), 2u);
}

TEST_F(HostLinkVersionsTest, AHostWithAnotherKeyIsRefusedUntilItsPinIsRemoved) {
  StartHost();
  SaveAccountOverThePlainLink();
  ASSERT_TRUE(Has(Online(kTerminalTcpPort).lines, WaitOkText("onHostCheckResult", Office())));
  NewHostKey();

  // Online: refused as if it did not answer; the new account never reaches it.
  const RunnerProcess::Result online = Online(kTerminalTcpPort, "newclerk");
  EXPECT_TRUE(Has(online.lines, WaitOkText("onHostCheckResult", ""))) << Dump(online);
  EXPECT_NE(runner_.AllLogs().find("Host key differs from its pin"), std::string::npos);
  EXPECT_EQ(PlainVerdict("newclerk", kPassword), kResultNoSuchAccount);
  // Offline: no other answer, so no host.
  const RunnerProcess::Result offline = Offline("onOfflineLoginFailed");
  EXPECT_TRUE(Has(offline.lines, WaitOkText("onOfflineLoginFailed", kNoHost))) << Dump(offline);

  // The user removes the pin: the next online check pins the new key.
  const RunnerProcess::Result again =
      runner_.Run({},
                  {
                      Call("setConfigValue", Quoted(std::string("HostPin.") + Office(), "")),
                  },
                  seconds(30), kRunnerTime);
  ASSERT_EQ(again.exitCode, 0) << Dump(again);
  EXPECT_TRUE(Has(Online(kTerminalTcpPort).lines, WaitOkText("onHostCheckResult", Office())));
  EXPECT_NE(runner_.AllLogs().find(std::string("Host key pinned: ") + Office() + " " + HostFingerprint()),
            std::string::npos);
  EXPECT_TRUE(Has(Offline("onHostCheckResult").lines, WaitOkText("onHostCheckResult", "Offline")));
}

TEST_F(HostLinkVersionsTest, APlainHostHearsNoAccountFromATerminalWithAPin) {
  StartHost();
  ASSERT_TRUE(Has(Online(kTerminalTcpPort).lines, WaitOkText("onHostCheckResult", Office())));
  StopHost();

  // A fake host of the first version takes the office host's place.
  PlainHost fake;
  ASSERT_TRUE(fake.AnswerProbes());
  const RunnerProcess::Result offline = Offline("onOfflineLoginFailed");
  EXPECT_TRUE(Has(offline.lines, WaitOkText("onOfflineLoginFailed", kNoHost))) << Dump(offline);
  const RunnerProcess::Result online = Online(fake.port());
  EXPECT_TRUE(Has(online.lines, WaitOkText("onHostCheckResult", ""))) << Dump(online);

  // What reached it: the terminal's TLS hellos, no account frame.
  const std::string received = fake.host().ReceivedBytes();
  EXPECT_NE(received, "");
  EXPECT_EQ(received.find(kUser), std::string::npos);
  EXPECT_EQ(received.find(kPassword), std::string::npos);
  for (const std::string& event : fake.host().journal().Events()) EXPECT_NE(event.rfind("Account", 0), 0u) << event;
}

TEST_F(HostLinkVersionsTest, WithoutAPinAPlainHostIsSpokenToAsBefore) {
  PlainHost old;
  ASSERT_TRUE(old.AnswerProbes());
  // Offline: the plain link, with a warning.
  const RunnerProcess::Result offline = Offline("onHostCheckResult");
  EXPECT_TRUE(Has(offline.lines, WaitOkText("onHostCheckResult", "Offline"))) << Dump(offline);
  EXPECT_NE(runner_.AllLogs().find("No host key pinned yet"), std::string::npos);
  // Online: TLS first, then the plain link; nothing is pinned.
  const RunnerProcess::Result online = Online(old.port());
  EXPECT_TRUE(Has(online.lines, WaitOkText("onHostCheckResult", Office()))) << Dump(online);
  EXPECT_TRUE(old.host().journal().WaitCount(std::string("Account ") + kUser + " " + kPassword + " 3001 0", 1));
  EXPECT_EQ(runner_.AllLogs().find("Host key pinned"), std::string::npos);
}

TEST_F(HostLinkVersionsTest, PlainTerminalsFalseRefusesTheFirstVersionOnly) {
  StartHost({"\"PlainTerminals\": \"false\""});
  TerminalClient old;
  ASSERT_TRUE(old.Connect(kTerminalTcpPort));
  AuthorizePacket hello(kClientTag);
  ASSERT_TRUE(old.Send(hello));
  EXPECT_TRUE(old.WaitForClose(5000));
  EXPECT_NE(host_.Log().find("Plain link refused"), std::string::npos);

  const RunnerProcess::Result online = Online(kTerminalTcpPort);
  EXPECT_TRUE(Has(online.lines, WaitOkText("onHostCheckResult", Office()))) << Dump(online);
}

// Anyone on the LAN reads a link's bytes off the wire: over TLS an offline
// login shows neither the user's name nor the password; over the plain link
// (a terminal of the first version, the capture's own check) both.
TEST_F(HostLinkVersionsTest, AnOfflineLoginOverTlsShowsNeitherNameNorPasswordOnTheWire) {
  StartHost();
  SaveAccountOverThePlainLink();
  ASSERT_TRUE(Has(Online(kTerminalTcpPort).lines, WaitOkText("onHostCheckResult", Office())));

  LoopbackCapture tls(kTerminalTcpPort);
  if (!tls.capturing()) GTEST_SKIP() << "no packet socket (CAP_NET_RAW) to read the wire with";
  const RunnerProcess::Result offline = Offline("onHostCheckResult");
  const std::string wire = tls.Stop();
  ASSERT_TRUE(Has(offline.lines, WaitOkText("onHostCheckResult", "Offline"))) << Dump(offline);
  EXPECT_GT(wire.size(), 1000u);  // the handshake and the database went by
  EXPECT_EQ(wire.find(kUser), std::string::npos);
  EXPECT_EQ(wire.find(kPassword), std::string::npos);

  LoopbackCapture plain(kTerminalTcpPort);
  ASSERT_EQ(PlainVerdict(kUser, kPassword), kResultVerified);
  const std::string clear = plain.Stop();
  EXPECT_NE(clear.find(kUser), std::string::npos);
  EXPECT_NE(clear.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace vantu
