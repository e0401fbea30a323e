#include "discovery/BroadcastServer.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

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
    if (severity != google::GLOG_ERROR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message, length);
  }

  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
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

  BroadcastServer server_{0};
  uint16_t port_ = 0;
  UdpPeer terminal_;
};

struct ProbeCase {
  std::string probe;
  std::string answer;
};

TEST_F(BroadcastServerTest, AnswersEachProbeWithTagAndPort) {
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
  EXPECT_EQ(15u, cases[0].answer.size());
}

TEST_F(BroadcastServerTest, AnnouncesThePortSetLast) {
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
  server_.Stop();
  EXPECT_EQ(0, server_.LocalPort());
  server_.Stop();  // a second stop does nothing
  {
    UdpPeer squatter(port_, INADDR_ANY);
    EXPECT_TRUE(squatter.bound());  // the socket is closed
  }
  // Restarted on the same fixed port.
  BroadcastServer fixed(port_);
  ASSERT_TRUE(fixed.Start());
  EXPECT_TRUE(fixed.Start());  // already running
  ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
  EXPECT_EQ(WithZero("VANTUHOST:8136"), terminal_.Receive());
  fixed.Stop();
  ASSERT_TRUE(fixed.Start());
  ASSERT_TRUE(terminal_.SendTo(port_, WithZero("VANTUCLIENT")));
  EXPECT_EQ(WithZero("VANTUHOST:8136"), terminal_.Receive());
}

TEST(BroadcastServerLifecycleTest, StopWithoutStartDoesNothing) {
  BroadcastServer server(0);
  server.Stop();
  server.Stop();
  EXPECT_EQ(0, server.LocalPort());
  ASSERT_TRUE(server.Start());
  EXPECT_NE(0, server.LocalPort());
}

TEST(BroadcastServerLifecycleTest, BusyPortFailsStartWithItsLogLine) {
  UdpPeer squatter(0, INADDR_ANY);
  ASSERT_TRUE(squatter.bound());
  ErrorLog log;
  BroadcastServer server(squatter.port());
  EXPECT_FALSE(server.Start());
  EXPECT_EQ(1u, log.Count("bind broadcast socket error"));
  EXPECT_EQ(0, server.LocalPort());
  server.Stop();
}

}  // namespace
}  // namespace vantu
