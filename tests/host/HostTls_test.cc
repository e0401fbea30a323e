// The host's side of the link's second version, end to end: the real
// VantuService on loopback (TCP 8136), with terminals of the test's own
// speaking TLS or the plain link. Its timetable is scaled down, so that the
// handshake's deadline (the identification's, 10 s) passes in a second.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bench/common/BenchStore.h"
#include "cloud_standin/CloudProcess.h"
#include "host/store/OfflineService.h"
#include "net/tls/HostKeyStore.h"
#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TerminalClient.h"
#include "tests/host/HostProcess.h"

namespace vantu {
namespace {

using std::chrono::seconds;

constexpr double kTime = 0.1;  // the identification (and handshake) deadline: 1 s

bool Identify(TerminalClient& terminal) {
  AuthorizePacket hello(kClientTag);
  if (!terminal.Send(hello)) return false;
  std::unique_ptr<Packet> answer = terminal.Receive();
  return answer && answer->type == kAuthorizePacket && static_cast<AuthorizePacket*>(answer.get())->tag == kHostTag;
}

mode_t ModeOf(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

class HostTlsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(TcpPortOpen(kTerminalTcpPort)) << "port 8136 is in use by another program"; }
  void TearDown() override {
    EXPECT_TRUE(host_.Stop(seconds(20)));
    if (HasFailure()) std::cerr << "---- host log ----\n" << host_.Log() << "\n----\n";
  }

  // The host with no cloud, serving on its registered status.
  void StartHost() {
    std::string error;
    ASSERT_TRUE(host_.Prepare(1, "DEMO-KEY", &error)) << error;
    host_.WriteStatus(true);
    ASSERT_TRUE(host_.Start(kTime, &error)) << error;
    ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  }
  std::string KeyPath(const char* name) const { return host_.DataFolder() + name; }

  HostProcess host_;
};

// Under systemd with a state folder that is refused (another user's), the
// key goes where the data go, the working directory, and nothing into it.
TEST_F(HostTlsTest, ARefusedStateFolderGetsNoKey) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  std::string error;
  ASSERT_TRUE(host_.Prepare(1, "DEMO-KEY", &error)) << error;
  host_.UseStateFolder();
  ASSERT_EQ(::chown(host_.StateFolder().c_str(), 4321, 4321), 0);
  host_.WriteStatus(true);
  ASSERT_TRUE(host_.Start(kTime, &error)) << error;
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  EXPECT_EQ(ModeOf(KeyPath(HostKeyStore::kKeyFile)), 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(host_.StateFolder()));
}

TEST_F(HostTlsTest, TheHostsOwnKeyServesTlsAndThePlainLinkBesideIt) {
  StartHost();
  EXPECT_EQ(ModeOf(KeyPath(HostKeyStore::kKeyFile)), 0600u);
  EXPECT_EQ(ModeOf(KeyPath(HostKeyStore::kCertificateFile)), 0600u);

  TerminalClient secure;
  ASSERT_TRUE(secure.Connect(kTerminalTcpPort));
  ASSERT_TRUE(secure.StartTls());
  EXPECT_EQ(secure.HostFingerprint(), CertificateFingerprint(ReadFileText(KeyPath(HostKeyStore::kCertificateFile))));
  EXPECT_TRUE(Identify(secure));
  std::unique_ptr<ReceiptPacket> verdict = secure.Verify("nobody", "pw");
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->result, kResultNoSuchAccount);

  TerminalClient plain;
  ASSERT_TRUE(plain.Connect(kTerminalTcpPort));
  EXPECT_TRUE(Identify(plain));
}

TEST_F(HostTlsTest, ThePlainLinksLimitsHoldInsideTls) {
  StartHost();
  struct Case {
    const char* name;
    bool tls;
    std::vector<uint8_t> bytes;  // sent after the handshake, if any
  };
  const std::vector<Case> cases = {
      // A frame far beyond a request's 4 KiB.
      {"implausible frame length", true, {0x00, 0x10, 0x00, 0x00, 0x00, 0x01}},
      // Half a TLS hello, then silence: closed at the identification deadline.
      {"handshake never finished", false, {0x16, 0x03, 0x01, 0x00, 0xc8, 0x01}},
      // Identified never: closed at the same deadline.
      {"TLS without identification", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalClient terminal;
    ASSERT_TRUE(terminal.Connect(kTerminalTcpPort));
    if (c.tls) {
      ASSERT_TRUE(terminal.StartTls());
    }
    if (!c.bytes.empty()) {
      ASSERT_TRUE(terminal.SendBytes(c.bytes));
    }
    EXPECT_TRUE(terminal.WaitForClose(10000));
  }
}

// A database many sealing pieces long arrives whole over TLS, as over the
// plain link, and the connection serves the terminal's next request.
TEST_F(HostTlsTest, ALargeDatabaseArrivesWholeOverTls) {
  {
    OfflineService store;
    ASSERT_TRUE(store.Init(host_.DatabasePath()));
    FillStore(store, 12 * 1024, "clerk", "pw");
  }
  StartHost();
  std::vector<std::vector<uint8_t>> received;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    TerminalClient terminal;
    ASSERT_TRUE(terminal.Connect(kTerminalTcpPort));
    if (tls) {
      ASSERT_TRUE(terminal.StartTls());
    }
    ASSERT_TRUE(Identify(terminal));
    std::unique_ptr<ReceiptPacket> verdict = terminal.Verify("clerk", "pw");
    ASSERT_TRUE(verdict);
    ASSERT_EQ(verdict->result, kResultVerified);
    CommandPacket request(CommandPacket::kSendDatabase);
    ASSERT_TRUE(terminal.Send(request));
    std::unique_ptr<Packet> file = terminal.Receive(60000);
    ASSERT_TRUE(file && file->type == kSqliteFilePacket);
    const ByteBuffer& data = static_cast<SqliteFilePacket*>(file.get())->fileData;
    received.emplace_back(data.Data(), data.Data() + data.Size());
    EXPECT_TRUE(Identify(terminal));
  }
  EXPECT_GT(received[0].size(), 8u << 20);
  EXPECT_TRUE(received[0] == received[1]);
}

TEST_F(HostTlsTest, AKeyOthersCanReadIsRefusedAndOnlyThePlainLinkServed) {
  StartHost();
  ASSERT_TRUE(host_.Stop(seconds(20)));
  ASSERT_EQ(::chmod(KeyPath(HostKeyStore::kKeyFile).c_str(), 0644), 0);
  std::string error;
  ASSERT_TRUE(host_.Start(kTime, &error)) << error;
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  EXPECT_TRUE(host_.WaitForLog("Host key not usable, terminals are served over the plain link only", seconds(10)));

  TerminalClient secure;
  ASSERT_TRUE(secure.Connect(kTerminalTcpPort));
  EXPECT_FALSE(secure.StartTls());
  TerminalClient plain;
  ASSERT_TRUE(plain.Connect(kTerminalTcpPort));
  EXPECT_TRUE(Identify(plain));
  EXPECT_EQ(ModeOf(KeyPath(HostKeyStore::kKeyFile)), 0644u);  // left for the administrator
}

}  // namespace
}  // namespace vantu
