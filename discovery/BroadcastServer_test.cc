/*
 * Tests BroadcastServer over real UDP sockets. UdpPeer plays a terminal or a second host: it binds
 * a given or system-picked port on a given address, sends to a loopback port and waits for one
 * datagram, while ErrorLog is a glog sink for its lifetime and counts ERROR messages by exact
 * text. The fixture announces TCP port 8136, starts a server on a system-chosen UDP port and
 * records it, so each test probes port_ from terminal_. Other tests cover restart, the answer
 * budget, the rule that datagrams from the discovery port get no reply, on loopback and across
 * namespaces, and a failed Start.
 */
#include "discovery/BroadcastServer.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "testing/TestNetnsPair.h"

namespace vantu {
namespace {

// A UDP socket on 127.0.0.1 that plays the terminal.
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port = 0, uint32_t address = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    // Kept for bound(), so tests can tell whether the port was free.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  }
  ~UdpPeer() { close(fd_); }

  bool bound() const { return bound_; }

  uint16_t port() const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

  bool SendTo(uint16_t port, const std::string& bytes) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target),
                  sizeof(target)) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram, waiting at most `timeoutMs`; "<none>" when none came.
  std::string Receive(int timeoutMs = 10000) {
    pollfd wait = {fd_, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) != 1) return "<none>";
    // 2048 bytes is far above any answer, so no datagram is cut.
    char buffer[2048];
    ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
    return got < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(got));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Collects the texts of ERROR log lines.
class ErrorLog : public google::LogSink {
 public:
  ErrorLog() { google::AddLogSink(this); }
  ~ErrorLog() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity severity, const char*, const char*, int,
            const google::LogMessageTime&, const char* message, size_t length) override {
    // Only ERROR severity is kept; send can run on the server's receive thread, hence the mutex.
    if (severity != google::GLOG_ERROR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message, length);
  }

  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    // Only lines equal to text in full are counted.
    for (const std::string& line : lines_) count += line == text;
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string WithZero(const std::string& text) { return text + std::string(1, '\0'); }

class BroadcastServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BroadcastServer::SetPort(8136);
    ASSERT_TRUE(server_.Start());
    port_ = server_.LocalPort();
    ASSERT_NE(0, port_);
  }

  // Port 0: the system picks the UDP port, which SetUp reads through LocalPort.
  BroadcastServer server_{0};
  uint16_t port_ = 0;
  UdpPeer terminal_;
};

struct ProbeCase {
  std::string probe;
  std::string answer;
};

TEST_F(BroadcastServerTest, AnswersEachProbeWithTagAndPort) {
  // Only the text before the first zero byte is compared, and only exactly "VANTUCLIENT" gets the
  // host tag; other case, extra characters, a prefix or nothing get "Error Key". 127 bytes is
  // kMaxDiscoveryDatagram, the longest datagram still answered.
  const std::vector<ProbeCase> cases = {
      {WithZero("VANTUCLIENT"), WithZero("VANTUHOST:8136")},
      {WithZero("vantuclient"), WithZero("Error Key:8136")},
      {"VANTUCLIENT", WithZero("VANTUHOST:8136")},  // no zero byte: still the text
      {WithZero("VANTUCLIENT") + "trailing", WithZero("VANTUHOST:8136")},
      {WithZero("VANTUCLIENTX"), WithZero("Error Key:8136")},
      {WithZero("VANTU"), WithZero("Error Key:8136")},
      {"", WithZero("Error Key:8136")},
      {std::string(127, 'A'), WithZero("Error Key:8136")},  // the longest that fits
  };
  for (const ProbeCase& c : cases) {
    ASSERT_TRUE(terminal_.SendTo(port_, c.probe));
    EXPECT_EQ(c.answer, terminal_.Receive()) << "probe of " << c.probe.size() << " bytes";
  }
  // 15 bytes: 9 for the tag, 1 colon, 4 digits and the zero byte.
  EXPECT_EQ(15u, cases[0].answer.size());
}

TEST_F(BroadcastServerTest, AnnouncesThePortSetLast) {
  // The announced port is read at each answer, so a running server sends the new value with the
  // next one.
  BroadcastServer::SetPort(40001);
  ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
  EXPECT_EQ(WithZero("VANTUHOST:40001"), terminal_.Receive());
  BroadcastServer::SetPort(7);
  ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
  EXPECT_EQ(WithZero("VANTUHOST:7"), terminal_.Receive());
  EXPECT_EQ(7, BroadcastServer::GetPort());
}

TEST_F(BroadcastServerTest, OversizedDatagramIsLoggedAndNotAnswered) {
  ErrorLog log;
  // Both exceed 127 bytes; MSG_TRUNC reports the real length, 128 or 1000, so each is one failed
  // receive and one log line.
  for (size_t size : {128u, 1000u}) {
    ASSERT_TRUE(terminal_.SendTo(port_, std::string(size, 'V')));
    // The server answers datagrams in arrival order, so when the next answer
    // is the one to the correct probe, the oversized one got none.
    ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
    EXPECT_EQ(WithZero("VANTUHOST:8136"), terminal_.Receive()) << size;
  }
  EXPECT_EQ(2u, log.Count("read broadcast socket data error"));
}

TEST_F(BroadcastServerTest, StopFreesThePortAndStartServesAgain) {
  // Stop joins the receive thread, closes the socket and resets LocalPort to 0.
  server_.Stop();
  EXPECT_EQ(0, server_.LocalPort());
  server_.Stop();  // a second stop does nothing
  {
    // Binding the same port on all interfaces succeeds only once the server's socket is closed.
    UdpPeer squatter(port_, INADDR_ANY);
    EXPECT_TRUE(squatter.bound());  // the socket is closed
  }
  // Restarted on the same fixed port.
  BroadcastServer fixed(port_);
  ASSERT_TRUE(fixed.Start());
  // Start on a running server returns true without opening another socket.
  EXPECT_TRUE(fixed.Start());  // already running
  ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
  EXPECT_EQ(WithZero("VANTUHOST:8136"), terminal_.Receive());
  fixed.Stop();
  // After Stop, Start binds the same fixed port again.
  ASSERT_TRUE(fixed.Start());
  ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
  EXPECT_EQ(WithZero("VANTUHOST:8136"), terminal_.Receive());
}

TEST_F(BroadcastServerTest, AFloodGetsNoMoreAnswersThanTheBudget) {
  // 1000 probes far exceed the burst of 200; the bound below allows 100 more per second of run
  // time plus one, e.g. 401 after 2 s.
  const int kProbes = 1000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kProbes; ++i) ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
  int answers = 0;
  while (terminal_.Receive(300) != "<none>") ++answers;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(answers, 1);
  EXPECT_LE(answers, BroadcastServer::kAnswerBurst + BroadcastServer::kAnswersPerSecond * seconds + 1)
      << "in " << seconds << " s";
}

// The same on one machine without namespaces: the host's responder on
// 127.0.0.1 and another host on 127.0.0.2, both on one discovery port.
TEST(BroadcastServerLoopbackTest, AnAnswerFromAnotherHostIsNeverAnswered) {
  BroadcastServer::SetPort(8136);
  BroadcastServer server(0, INADDR_LOOPBACK);
  ASSERT_TRUE(server.Start());
  const uint16_t port = server.LocalPort();
  const uint32_t otherHost = INADDR_LOOPBACK + 1;  // 127.0.0.2, on the loopback too
  UdpPeer otherResponder(port, otherHost);
  ASSERT_TRUE(otherResponder.bound());
  // Both are sent from the discovery port, so neither the answer nor even a probe gets a reply.
  for (const std::string& datagram : {WithZero("VANTUHOST:8136"), WithZero("VANTUCLIENT")}) {
    ASSERT_TRUE(otherResponder.SendTo(port, datagram));
    EXPECT_EQ("<none>", otherResponder.Receive(500)) << datagram;
  }
  // A system-chosen port differs from the discovery port, so this probe is answered.
  UdpPeer terminal(0, otherHost);
  ASSERT_TRUE(terminal.SendTo(port, WithZero("VANTUCLIENT")));
  EXPECT_EQ(WithZero("VANTUHOST:8136"), terminal.Receive()) << "a terminal's probe from its own port is answered";
}

TEST(BroadcastServerNetnsTest, AnAnswerFromAnotherHostIsNeverAnswered) {
  // Two hosts both use the discovery port. A datagram that reaches one host
  // from the other's discovery port (another host's answer, or a datagram
  // made to look like one) must get no answer, or the two would answer each
  // other for ever.
  TestNetnsPair pair("10.213.8.1/24", "10.213.8.2/24");
  if (!pair.failure().empty()) GTEST_SKIP() << "network namespaces cannot be made here: " << pair.failure();
  auto host = pair.Fork(0, [](int out, int in) {
    // Default construction binds the real discovery port on all interfaces in namespace 0; the
    // child returns 1 when that fails.
    BroadcastServer server;  // the discovery port
    if (!server.Start()) return 1;
    TestNetnsPair::WriteLine(out, "ready");
    TestNetnsPair::WaitForInputEnd(in);
    return 0;
  });
  ASSERT_NE(nullptr, host);
  ASSERT_EQ("ready", host->ReadLine());
  auto other = pair.Fork(1, [](int out, int) {
    // Sends to the host from `localPort` and reports what came back.
    auto exchange = [](uint16_t localPort, const std::string& datagram) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(localPort);
      // sin_addr is left zero, all interfaces; localPort 0 gets a system-chosen port.
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::string("<bind>");
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(kDiscoveryUdpPort);
      inet_pton(AF_INET, "10.213.8.1", &target.sin_addr);
      sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
      pollfd wait = {fd, POLLIN, 0};
      std::string answer = "<none>";
      char buffer[256];
      if (poll(&wait, 1, 500) == 1) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got >= 0) answer = std::string(buffer, static_cast<size_t>(got));
      }
      close(fd);
      return answer;
    };
    TestNetnsPair::WriteLine(out, exchange(kDiscoveryUdpPort, WithZero("VANTUHOST:8136")));
    TestNetnsPair::WriteLine(out, exchange(kDiscoveryUdpPort, WithZero("VANTUCLIENT")));
    // Only the 9-character tag is compared, leaving the announced port out.
    TestNetnsPair::WriteLine(out, exchange(0, WithZero("VANTUCLIENT")).substr(0, 9));
    return 0;
  });
  ASSERT_NE(nullptr, other);
  EXPECT_EQ("<none>", other->ReadLine());
  EXPECT_EQ("<none>", other->ReadLine());
  EXPECT_EQ("VANTUHOST", other->ReadLine()) << "a terminal's probe from its own port is answered";
  EXPECT_EQ(0, other->Wait());
  // Closing its input lets the host child return; its server stops in the destructor.
  host->CloseInput();
  EXPECT_EQ(0, host->Wait());
}

TEST(BroadcastServerLifecycleTest, StopWithoutStartDoesNothing) {
  BroadcastServer server(0);
  server.Stop();
  server.Stop();
  EXPECT_EQ(0, server.LocalPort());
  // After Stops that did nothing, Start works as on a fresh server.
  ASSERT_TRUE(server.Start());
  EXPECT_NE(0, server.LocalPort());
}

TEST(BroadcastServerLifecycleTest, BusyPortFailsStartWithItsLogLine) {
  UdpPeer squatter(0, INADDR_ANY);
  ASSERT_TRUE(squatter.bound());
  ErrorLog log;
  BroadcastServer server(squatter.port());
  // The squatter holds the port on all interfaces, so bind fails and Start returns false with
  // exactly the bind log line.
  EXPECT_FALSE(server.Start());
  EXPECT_EQ(1u, log.Count("bind broadcast socket error"));
  // The failed Start closed what it had opened and left LocalPort at 0; the Stop after it does
  // nothing.
  EXPECT_EQ(0, server.LocalPort());
  server.Stop();
}

}  // namespace
}  // namespace vantu
