#include "net/TcpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantu {
namespace {

using std::chrono::seconds;

// A blocking loopback client. Reads give up after 20 s, so that a fault
// fails the test instead of hanging it.
class TestClient {
 public:
  // `from`: the loopback address to connect from (127.0.0.x).
  explicit TestClient(uint16_t port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    timeval timeout{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~TestClient() { Close(); }

  bool connected() const { return connected_; }

  uint16_t localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  bool Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t sent = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }

  // Up to `size` bytes; fewer on end of stream, error or time-out.
  std::vector<uint8_t> Read(size_t size) {
    std::vector<uint8_t> bytes(size);
    size_t done = 0;
    while (done < size) {
      ssize_t got = recv(fd_, bytes.data() + done, size - done, 0);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  }

  std::string ReadText(size_t size) {
    std::vector<uint8_t> bytes = Read(size);
    return std::string(bytes.begin(), bytes.end());
  }

  // Whether the server closed the stream (no bytes, no error).
  bool SeesEndOfStream() {
    char c;
    return recv(fd_, &c, 1, 0) == 0;
  }

  // Closes with a reset instead of an orderly end.
  void Reset() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    Close();
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Event {
  Event(std::string name, ConnId conn, std::string data = std::string(), int operation = 0,
        int code = 0)
      : name(std::move(name)),
        conn(conn),
        data(std::move(data)),
        operation(operation),
        code(code) {}

  std::string name;
  ConnId conn;
  std::string data;
  int operation;
  int code;
};

// Polls `done` for up to 20 s: for states that no event announces.
template <typename Predicate>
bool PollUntil(Predicate done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Records every event; optionally echoes, fails or stops from inside them.
class RecordingListener : public TcpServerListener {
 public:
  TcpServer* server = nullptr;
  bool echo = false;
  HandleResult acceptResult = HR_OK;
  HandleResult receiveResult = HR_OK;
  bool stopInsideReceive = false;
  bool stopResultInsideReceive = true;
  std::chrono::microseconds pauseInEvents{0};
  bool controlInsideOwnEvents = false;
  bool startInsidePrepare = true;
  bool stopInsideShutdown = true;

  HandleResult OnPrepareListen(const std::string& address, uint16_t port) override {
    std::string listenAddress;
    uint16_t listenPort = 0;
    prepareSawListenAddress = server->GetListenAddress(&listenAddress, &listenPort) &&
                              listenAddress == address && listenPort == port;
    prepareThread = std::this_thread::get_id();
    // Bound but not listening yet: a connection attempt is refused.
    TestClient probe(port);
    prepareConnectRefused = !probe.connected();
    if (controlInsideOwnEvents) startInsidePrepare = server->Start(address, 0);
    Record({"OnPrepareListen", 0, address + ":" + std::to_string(port)});
    return prepareResult;
  }

  HandleResult OnAccept(ConnId conn, const std::string& address, uint16_t port) override {
    Enter(conn);
    Record({"OnAccept", conn, address + ":" + std::to_string(port)});
    Leave(conn);
    return acceptResult;
  }

  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override {
    Enter(conn);
    std::string text(data, data + length);
    Record({"OnReceive", conn, text});
    if (echo && !server->Send(conn, data, length)) Record({"EchoFailed", conn});
    if (stopInsideReceive) stopResultInsideReceive = server->Stop();
    Leave(conn);
    return receiveResult;
  }

  HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) override {
    Enter(conn);
    lastSendData = data;
    Record(
        {"OnSend", conn, length > 64 ? std::to_string(length) : std::string(data, data + length)});
    Leave(conn);
    return HR_OK;
  }

  HandleResult OnClose(ConnId conn) override {
    Enter(conn);
    std::string address;
    uint16_t port = 0;
    closeSawRemoteAddress = server->GetRemoteAddress(conn, &address, &port);
    Record({"OnClose", conn});
    Leave(conn);
    return HR_OK;
  }

  HandleResult OnError(ConnId conn, SocketOperation operation, int code) override {
    Enter(conn);
    Record({"OnError", conn, "", static_cast<int>(operation), code});
    Leave(conn);
    return HR_OK;
  }

  HandleResult OnShutdown() override {
    if (controlInsideOwnEvents) stopInsideShutdown = server->Stop();
    Record({"OnShutdown", 0});
    return HR_OK;
  }

  // Waits (at most 20 s) until `done` holds for the recorded events.
  template <typename Predicate>
  bool WaitUntil(Predicate done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, seconds(20), [&] { return done(events_); });
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  std::vector<Event> EventsOf(ConnId conn) {
    std::vector<Event> result;
    for (const Event& event : Events()) {
      if (event.conn == conn) result.push_back(event);
    }
    return result;
  }

  static size_t Count(const std::vector<Event>& events, const std::string& name) {
    size_t count = 0;
    for (const Event& event : events) count += event.name == name;
    return count;
  }

  ConnId NthAccepted(size_t n) {
    size_t seen = 0;
    for (const Event& event : Events()) {
      if (event.name == "OnAccept" && seen++ == n) return event.conn;
    }
    return 0;
  }

  int overlaps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlaps_;
  }

  HandleResult prepareResult = HR_OK;
  bool prepareSawListenAddress = false;
  bool prepareConnectRefused = false;
  bool closeSawRemoteAddress = false;
  std::thread::id prepareThread;
  const uint8_t* lastSendData = nullptr;

 private:
  void Record(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // Counts events of one connection that run at the same time.
  void Enter(ConnId conn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (active_[conn]++ != 0) ++overlaps_;
    }
    if (pauseInEvents.count() > 0) std::this_thread::sleep_for(pauseInEvents);
  }
  void Leave(ConnId conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_[conn];
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::map<ConnId, int> active_;
  int overlaps_ = 0;
};

// Starts `server` on a loopback port the system chooses: that port, or 0
// when the server did not start.
uint16_t StartedOnLoopback(TcpServer& server) {
  if (!server.Start("127.0.0.1", 0)) return 0;
  std::string address;
  uint16_t port = 0;
  server.GetListenAddress(&address, &port);
  return port;
}

class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { listener_.server = &server_; }

  uint16_t StartOnLoopback() {
    const uint16_t port = StartedOnLoopback(server_);
    EXPECT_NE(0, port) << server_.GetLastErrorDesc();
    return port;
  }

  // Waits until `count` connections were accepted; their IDs in the order
  // the connections came in (IDs are given in that order, while the
  // connections' own threads may deliver their OnAccept in any order).
  std::vector<ConnId> WaitAccepted(size_t count) {
    EXPECT_TRUE(listener_.WaitUntil([&](const std::vector<Event>& e) {
      return RecordingListener::Count(e, "OnAccept") >= count;
    }));
    std::vector<ConnId> ids;
    for (size_t i = 0; i < count; ++i) ids.push_back(listener_.NthAccepted(i));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  bool WaitFinal(ConnId conn) {
    return listener_.WaitUntil([conn](const std::vector<Event>& events) {
      for (const Event& event : events) {
        if (event.conn == conn && (event.name == "OnClose" || event.name == "OnError")) return true;
      }
      return false;
    });
  }

  RecordingListener listener_;
  TcpServer server_{&listener_};
};

TEST_F(TcpServerTest, PrepareListenRunsInStartAfterBindBeforeListen) {
  uint16_t port = StartOnLoopback();
  EXPECT_NE(0, port);
  std::vector<Event> events = listener_.Events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("OnPrepareListen", events[0].name);
  EXPECT_EQ("127.0.0.1:" + std::to_string(port), events[0].data);
  EXPECT_TRUE(listener_.prepareSawListenAddress);
  EXPECT_TRUE(listener_.prepareConnectRefused);
  EXPECT_EQ(std::this_thread::get_id(), listener_.prepareThread);
  EXPECT_TRUE(server_.HasStarted());
}

TEST_F(TcpServerTest, PrepareListenErrorFailsStart) {
  listener_.prepareResult = HR_ERROR;
  EXPECT_FALSE(server_.Start("127.0.0.1", 0));
  EXPECT_FALSE(server_.HasStarted());
  EXPECT_NE(0, server_.GetLastError());
  std::string address;
  uint16_t port = 0;
  EXPECT_FALSE(server_.GetListenAddress(&address, &port));
  listener_.prepareResult = HR_OK;
  EXPECT_TRUE(server_.Start("127.0.0.1", 0));
}

TEST_F(TcpServerTest, StartFailuresAreResults) {
  uint16_t port = StartOnLoopback();
  EXPECT_FALSE(server_.Start("127.0.0.1", 0));  // already started

  RecordingListener otherListener;
  TcpServer other(&otherListener);
  otherListener.server = &other;
  EXPECT_FALSE(other.Start("127.0.0.1", port));
  EXPECT_EQ(EADDRINUSE, other.GetLastError());
  EXPECT_FALSE(other.GetLastErrorDesc().empty());
  EXPECT_FALSE(other.Start("not an address", 0));
  EXPECT_EQ(EINVAL, other.GetLastError());
  // The fallback the host uses: a port of the system's choice.
  EXPECT_TRUE(other.Start("127.0.0.1", 0));
  EXPECT_FALSE(otherListener.Events().empty());
}

TEST_F(TcpServerTest, EchoConversationDeliversEventsInOrder) {
  listener_.echo = true;
  uint16_t port = StartOnLoopback();
  TestClient client(port);
  ASSERT_TRUE(client.connected());
  ConnId conn = WaitAccepted(1)[0];
  std::string address;
  uint16_t remotePort = 0;
  ASSERT_TRUE(server_.GetRemoteAddress(conn, &address, &remotePort));
  EXPECT_EQ("127.0.0.1", address);
  const uint16_t clientPort = client.localPort();
  EXPECT_EQ(clientPort, remotePort);

  ASSERT_TRUE(client.Write("hello"));
  EXPECT_EQ("hello", client.ReadText(5));
  client.Close();
  ASSERT_TRUE(WaitFinal(conn));

  std::vector<Event> events = listener_.EventsOf(conn);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ("OnAccept", events.front().name);
  EXPECT_EQ("127.0.0.1:" + std::to_string(clientPort), events.front().data);
  EXPECT_EQ("OnClose", events.back().name);
  EXPECT_TRUE(listener_.closeSawRemoteAddress);
  std::string received, sent;
  for (const Event& event : events) {
    if (event.name == "OnReceive") received += event.data;
    if (event.name == "OnSend") sent += event.data;
    EXPECT_NE("EchoFailed", event.name);
  }
  EXPECT_EQ("hello", received);
  EXPECT_EQ("hello", sent);
  EXPECT_TRUE(PollUntil([&] { return server_.GetConnectionCount() == 0; }));
  EXPECT_FALSE(server_.GetRemoteAddress(conn, &address, &remotePort));
}

// A stream written in pieces arrives as separate receive events, in order,
// and nothing is lost or merged out of order.
TEST_F(TcpServerTest, PiecesOfAStreamArriveInOrder) {
  listener_.echo = true;
  uint16_t port = StartOnLoopback();
  TestClient client(port);
  ConnId conn = WaitAccepted(1)[0];
  std::string whole;
  for (int piece = 0; piece < 20; ++piece) {
    std::string text = "piece" + std::to_string(piece) + ";";
    ASSERT_TRUE(client.Write(text));
    // The echo proves the server saw this piece before the next is written.
    ASSERT_EQ(text, client.ReadText(text.size()));
    whole += text;
  }
  std::string received;
  size_t receiveEvents = 0;
  for (const Event& event : listener_.EventsOf(conn)) {
    if (event.name != "OnReceive") continue;
    received += event.data;
    ++receiveEvents;
  }
  EXPECT_EQ(whole, received);
  EXPECT_EQ(20u, receiveEvents);
}

TEST_F(TcpServerTest, LargeBlockIsSentWithoutCopying) {
  uint16_t port = StartOnLoopback();
  TestClient client(port);
  ConnId conn = WaitAccepted(1)[0];
  const size_t size = 100u * 1024 * 1024;
  std::vector<uint8_t> block(size);
  for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(i * 7 % 251);
  const uint8_t* original = block.data();
  ASSERT_TRUE(server_.Send(conn, std::move(block)));

  std::vector<uint8_t> got = client.Read(size);
  ASSERT_EQ(size, got.size());
  size_t wrong = 0;
  for (size_t i = 0; i < size; ++i) wrong += got[i] != static_cast<uint8_t>(i * 7 % 251);
  EXPECT_EQ(0u, wrong);
  ASSERT_TRUE(listener_.WaitUntil(
      [&](const std::vector<Event>& e) { return RecordingListener::Count(e, "OnSend") == 1; }));
  EXPECT_EQ(std::to_string(size), listener_.EventsOf(conn).back().data);
  EXPECT_EQ(original, listener_.lastSendData);  // the very bytes handed over
}

TEST_F(TcpServerTest, SendAndDisconnectNeedAnOpenConnection) {
  uint16_t port = StartOnLoopback();
  const uint8_t byte = 1;
  EXPECT_FALSE(server_.Send(42, &byte, 1));
  EXPECT_EQ(ENOTCONN, server_.GetLastError());
  EXPECT_FALSE(server_.Disconnect(42));

  TestClient client(port);
  ConnId conn = WaitAccepted(1)[0];
  EXPECT_FALSE(server_.Send(conn, std::vector<uint8_t>()));  // nothing to send
  EXPECT_TRUE(server_.Disconnect(conn));
  ASSERT_TRUE(WaitFinal(conn));
  EXPECT_EQ("OnClose", listener_.EventsOf(conn).back().name);
  EXPECT_TRUE(client.SeesEndOfStream());
  EXPECT_FALSE(server_.Send(conn, &byte, 1));
}

TEST_F(TcpServerTest, ReceiveErrorClosesTheConnection) {
  listener_.receiveResult = HR_ERROR;
  uint16_t port = StartOnLoopback();
  TestClient client(port);
  ConnId conn = WaitAccepted(1)[0];
  ASSERT_TRUE(client.Write("x"));
  ASSERT_TRUE(WaitFinal(conn));
  std::vector<Event> events = listener_.EventsOf(conn);
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ("OnReceive", events[1].name);
  EXPECT_EQ("OnError", events[2].name);
  EXPECT_EQ(static_cast<int>(SocketOperation::kReceive), events[2].operation);
  EXPECT_EQ(ECANCELED, events[2].code);
  EXPECT_TRUE(client.SeesEndOfStream());
}

TEST_F(TcpServerTest, PeerResetIsAnError) {
  uint16_t port = StartOnLoopback();
  TestClient client(port);
  ConnId conn = WaitAccepted(1)[0];
  client.Reset();
  ASSERT_TRUE(WaitFinal(conn));
  Event last = listener_.EventsOf(conn).back();
  EXPECT_EQ("OnError", last.name);
  EXPECT_EQ(static_cast<int>(SocketOperation::kReceive), last.operation);
  EXPECT_EQ(ECONNRESET, last.code);
}

TEST_F(TcpServerTest, RejectedConnectionGetsNoFurtherEvents) {
  listener_.acceptResult = HR_ERROR;
  uint16_t port = StartOnLoopback();
  TestClient client(port);
  ConnId conn = WaitAccepted(1)[0];
  EXPECT_TRUE(client.SeesEndOfStream());
  ASSERT_TRUE(PollUntil([&] { return server_.GetConnectionCount() == 0; }));
  EXPECT_EQ(1u, listener_.EventsOf(conn).size());
}

TEST_F(TcpServerTest, StopClosesOpenConnectionsThenShutsDown) {
  uint16_t port = StartOnLoopback();
  TestClient first(port), second(port), third(port);
  std::vector<ConnId> conns = WaitAccepted(3);
  ASSERT_TRUE(server_.Stop());
  // Everything happened inside Stop: a close for each connection, then the
  // shutdown, and nothing afterwards.
  std::vector<Event> events = listener_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("OnShutdown", events.back().name);
  for (ConnId conn : conns) {
    std::vector<Event> own = listener_.EventsOf(conn);
    ASSERT_EQ(2u, own.size());
    EXPECT_EQ("OnClose", own.back().name);
  }
  EXPECT_EQ(0u, server_.GetConnectionCount());
  EXPECT_FALSE(server_.HasStarted());
  EXPECT_TRUE(first.SeesEndOfStream());
  first.Write("late");
  second.Reset();
  third.Close();
  EXPECT_FALSE(server_.Stop());  // not running any more

  // A restart on the same port serves again, with fresh connection IDs, and
  // the old connections' goings-on after Stop left no trace.
  ASSERT_TRUE(server_.Start("127.0.0.1", port)) << server_.GetLastErrorDesc();
  listener_.echo = true;
  TestClient again(port);
  ASSERT_TRUE(again.Write("again"));
  EXPECT_EQ("again", again.ReadText(5));
  ConnId fresh = WaitAccepted(4)[3];
  EXPECT_GT(fresh, conns.back());
  std::vector<Event> after = listener_.Events();
  for (size_t i = events.size(); i < after.size(); ++i) {
    EXPECT_TRUE(after[i].conn == 0 || after[i].conn == fresh)
        << after[i].name << " " << after[i].conn;
  }
}

TEST_F(TcpServerTest, StopInsideAnEventIsRefused) {
  listener_.stopInsideReceive = true;
  uint16_t port = StartOnLoopback();
  TestClient client(port);
  ConnId conn = WaitAccepted(1)[0];
  ASSERT_TRUE(client.Write("x"));
  ASSERT_TRUE(listener_.WaitUntil(
      [&](const std::vector<Event>& e) { return RecordingListener::Count(e, "OnReceive") == 1; }));
  ASSERT_TRUE(server_.Disconnect(conn));
  ASSERT_TRUE(WaitFinal(conn));
  EXPECT_FALSE(listener_.stopResultInsideReceive);
  EXPECT_TRUE(server_.HasStarted());
}

TEST_F(TcpServerTest, StartAndStopInsideTheirOwnEventsAreRefused) {
  listener_.controlInsideOwnEvents = true;
  StartOnLoopback();
  EXPECT_FALSE(listener_.startInsidePrepare);
  EXPECT_TRUE(server_.Stop());
  EXPECT_FALSE(listener_.stopInsideShutdown);
  EXPECT_EQ(EDEADLK, server_.GetLastError());
}

// Several busy connections at once: the events of one connection
// never run at the same time, and every echo comes back intact.
TEST(TcpServerConcurrencyTest, EventsOfOneConnectionNeverOverlap) {
  RecordingListener listener;
  TcpServer server(&listener);
  listener.server = &server;
  listener.echo = true;
  listener.pauseInEvents = std::chrono::microseconds(200);
  const uint16_t port = StartedOnLoopback(server);
  ASSERT_NE(0, port);
  std::vector<std::thread> clients;
  std::atomic<int> intact{0};
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([port, c, &intact] {
      TestClient client(port);
      for (int i = 0; i < 50; ++i) {
        std::string text = "c" + std::to_string(c) + "m" + std::to_string(i) + ";";
        if (!client.Write(text) || client.ReadText(text.size()) != text) return;
      }
      ++intact;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(4, intact.load());
  EXPECT_EQ(0, listener.overlaps());
  EXPECT_TRUE(server.Stop());
}

// Holds every connection that sends "wait" inside its receive event until
// released; echoes anything else.
class HoldingListener : public TcpServerListener {
 public:
  TcpServer* server = nullptr;

  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override {
    std::string text(data, data + length);
    if (text == "wait") {
      std::unique_lock<std::mutex> lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return HR_OK;
    }
    return server->Send(conn, data, length) ? HR_OK : HR_ERROR;
  }

  bool WaitHeld(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, seconds(20), [&] { return held_ >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

// Connections whose events take long hold up nobody else: another
// connection is answered while they wait.
TEST(TcpServerConcurrencyTest, ALongEventHoldsUpOnlyItsOwnConnection) {
  HoldingListener listener;
  TcpServer server(&listener);
  listener.server = &server;
  const uint16_t port = StartedOnLoopback(server);
  ASSERT_NE(0, port);
  std::vector<std::unique_ptr<TestClient>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<TestClient>(port));
    ASSERT_TRUE(waiting.back()->Write("wait"));
  }
  ASSERT_TRUE(listener.WaitHeld(4));
  TestClient live(port);
  ASSERT_TRUE(live.Write("ping"));
  EXPECT_EQ("ping", live.ReadText(4));
  listener.Release();
  EXPECT_TRUE(server.Stop());
}

// Answers several blocks from each receive; records the events in one
// journal and notes any event that starts while another runs on the same
// thread (an event delivered from inside a Send).
class AnsweringListener : public TcpServerListener {
 public:
  TcpServer* server = nullptr;
  // Where a receive's answers go: the receiving connection, or (when set)
  // the connection accepted first.
  bool answerFirstConnection = false;
  // When set, each receive's first answer is sent by another thread, which
  // the event waits for before it sends the rest itself.
  bool firstAnswerFromAnotherThread = false;

  HandleResult OnAccept(ConnId conn, const std::string&, uint16_t) override {
    Depth depth(this);
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_ == 0) first_ = conn;
    return HR_OK;
  }

  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override {
    Depth depth(this);
    std::string text(data, data + length);
    ConnId target = conn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      journal_.push_back("receive " + std::to_string(conn) + " " + text);
      if (answerFirstConnection) target = first_;
    }
    if (firstAnswerFromAnotherThread) {
      const std::string answer = text + "0;";
      bool sent = false;
      std::thread([&] { sent = server->Send(target, reinterpret_cast<const uint8_t*>(answer.data()), answer.size()); })
          .join();
      if (!sent) return HR_ERROR;
    }
    for (const char* part : {"1", "2", "3"}) {
      std::string answer = text + part + ";";
      if (!server->Send(target, reinterpret_cast<const uint8_t*>(answer.data()), answer.size())) return HR_ERROR;
    }
    return HR_OK;
  }

  HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) override {
    Depth depth(this);
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back("send " + std::to_string(conn) + " " + std::string(data, data + length));
    changed_.notify_all();
    return HR_OK;
  }

  bool WaitForSends(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, seconds(20), [&] {
      size_t sends = 0;
      for (const std::string& entry : journal_) sends += entry.compare(0, 5, "send ") == 0;
      return sends >= count;
    });
  }

  std::vector<std::string> Journal() {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
  }
  ConnId first() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }
  int nested() const { return nested_.load(); }

 private:
  // Counts events that begin while another event runs on this thread.
  class Depth {
   public:
    explicit Depth(AnsweringListener* owner) : owner_(owner) {
      if (depth_++ != 0) ++owner_->nested_;
    }
    ~Depth() { --depth_; }

   private:
    static thread_local int depth_;
    AnsweringListener* owner_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> journal_;
  ConnId first_ = 0;
  std::atomic<int> nested_{0};
};
thread_local int AnsweringListener::Depth::depth_ = 0;

// Answers sent from inside a receive event reach the peer in order, and each
// is reported by an OnSend of its own, in Send order, after the receive
// event has returned and before the next receive.
TEST(TcpServerSendTest, AnswersFromAnEventAreReportedInOrderAfterIt) {
  AnsweringListener listener;
  TcpServer server(&listener);
  listener.server = &server;
  const uint16_t port = StartedOnLoopback(server);
  ASSERT_NE(0, port);
  TestClient client(port);
  std::vector<std::string> expected;
  for (const char* request : {"a", "b"}) {
    ASSERT_TRUE(client.Write(request));
    std::string answers;
    for (const char* part : {"1", "2", "3"}) answers += std::string(request) + part + ";";
    ASSERT_EQ(answers, client.ReadText(answers.size()));
  }
  ASSERT_TRUE(listener.WaitForSends(6));
  const std::string conn = std::to_string(listener.first());
  EXPECT_EQ((std::vector<std::string>{"receive " + conn + " a", "send " + conn + " a1;", "send " + conn + " a2;",
                                      "send " + conn + " a3;", "receive " + conn + " b", "send " + conn + " b1;",
                                      "send " + conn + " b2;", "send " + conn + " b3;"}),
            listener.Journal());
  EXPECT_EQ(0, listener.nested());
  EXPECT_TRUE(server.Stop());
}

// Sends keep the order they were made in, also when another thread's send
// waits for the connection's thread while that thread sends from an event.
TEST(TcpServerSendTest, AnotherThreadsEarlierSendGoesOutFirst) {
  AnsweringListener listener;
  listener.firstAnswerFromAnotherThread = true;
  TcpServer server(&listener);
  listener.server = &server;
  const uint16_t port = StartedOnLoopback(server);
  ASSERT_NE(0, port);
  TestClient client(port);
  ASSERT_TRUE(client.Write("a"));
  EXPECT_EQ("a0;a1;a2;a3;", client.ReadText(12));
  EXPECT_TRUE(server.Stop());
}

// A send from inside another connection's event is
// reported on its own connection, as an event of its own.
TEST(TcpServerSendTest, ASendFromAnotherConnectionsEventIsReportedOnItsOwn) {
  AnsweringListener listener;
  listener.answerFirstConnection = true;
  TcpServer server(&listener);
  listener.server = &server;
  const uint16_t port = StartedOnLoopback(server);
  ASSERT_NE(0, port);
  TestClient first(port);
  ASSERT_TRUE(PollUntil([&] { return listener.first() != 0; }));
  TestClient second(port);
  ASSERT_TRUE(second.Write("x"));
  EXPECT_EQ("x1;x2;x3;", first.ReadText(9));
  ASSERT_TRUE(listener.WaitForSends(3));
  std::vector<std::string> journal = listener.Journal();
  ASSERT_EQ(4u, journal.size());
  const std::string target = std::to_string(listener.first());
  EXPECT_EQ("send " + target + " x1;", journal[1]);
  EXPECT_EQ("send " + target + " x2;", journal[2]);
  EXPECT_EQ("send " + target + " x3;", journal[3]);
  EXPECT_EQ(0, listener.nested());
  EXPECT_TRUE(server.Stop());
}

// Connections opened and dropped by the thousand leave nothing behind (the
// sanitizer's leak check covers the memory; the table must empty).
TEST_F(TcpServerTest, ThousandsOfConnectionsLeaveNothingBehind) {
  uint16_t port = StartOnLoopback();
  const size_t batches = 20, perBatch = 100;
  for (size_t batch = 0; batch < batches; ++batch) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (size_t i = 0; i < perBatch; ++i) {
      clients.push_back(std::make_unique<TestClient>(port));
      ASSERT_TRUE(clients.back()->connected());
    }
    size_t expected = (batch + 1) * perBatch;
    ASSERT_TRUE(listener_.WaitUntil([&](const std::vector<Event>& e) {
      return RecordingListener::Count(e, "OnAccept") == expected;
    }));
    for (size_t i = 0; i < perBatch; ++i) {
      if (i % 2 == 0)
        clients[i]->Close();
      else
        clients[i]->Reset();
    }
    ASSERT_TRUE(listener_.WaitUntil([&](const std::vector<Event>& e) {
      return RecordingListener::Count(e, "OnClose") + RecordingListener::Count(e, "OnError") ==
             expected;
    }));
  }
  // The table entry goes right after the final event.
  ASSERT_TRUE(PollUntil([&] { return server_.GetConnectionCount() == 0; }));
  EXPECT_EQ(0u, server_.GetConnectionCount());
  EXPECT_TRUE(server_.Stop());
}

// ---- limits ----

TEST(TcpServerLimitsTest, ConnectionsBeyondTheLimitsAreClosedUnannounced) {
  TcpServerLimits limits;
  limits.maxConnections = 3;
  limits.maxConnectionsPerAddress = 2;
  RecordingListener listener;
  TcpServer server(&listener, limits);
  listener.server = &server;
  ASSERT_TRUE(server.Start("0.0.0.0", 0));
  std::string address;
  uint16_t port = 0;
  server.GetListenAddress(&address, &port);
  struct Case {
    const char* from;
    bool admitted;
  } cases[] = {
      {"127.0.0.1", true}, {"127.0.0.1", true}, {"127.0.0.1", false},  // two from one address
      {"127.0.0.2", true},  {"127.0.0.3", false},                        // three in all
  };
  std::vector<std::unique_ptr<TestClient>> clients;
  size_t admitted = 0;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<TestClient>(port, c.from));
    ASSERT_TRUE(clients.back()->connected());
    if (c.admitted) {
      ++admitted;
      ASSERT_TRUE(listener.WaitUntil([&](const std::vector<Event>& events) {
        return RecordingListener::Count(events, "OnAccept") == admitted;
      })) << c.from;
    } else {
      EXPECT_TRUE(clients.back()->SeesEndOfStream()) << c.from;
    }
  }
  EXPECT_EQ(3u, server.GetConnectionCount());
  EXPECT_EQ(3u, RecordingListener::Count(listener.Events(), "OnAccept"));
  // A closed connection makes room again.
  clients[0]->Close();
  ASSERT_TRUE(listener.WaitUntil(
      [](const std::vector<Event>& events) { return RecordingListener::Count(events, "OnClose") == 1; }));
  TestClient again(port, "127.0.0.1");
  ASSERT_TRUE(listener.WaitUntil(
      [](const std::vector<Event>& events) { return RecordingListener::Count(events, "OnAccept") == 4; }));
  server.Stop();
}

// A server with `limits` and a recording listener, started on loopback.
struct LimitedServer {
  explicit LimitedServer(const TcpServerLimits& limits) : server(&listener, limits) {
    listener.server = &server;
    port = StartedOnLoopback(server);
  }

  RecordingListener listener;
  TcpServer server;
  uint16_t port = 0;
};

TEST(TcpServerLimitsTest, AnIdleConnectionIsClosedAndABusyOneIsNot) {
  TcpServerLimits limits;
  limits.connection.idleTimeout = std::chrono::milliseconds(200);
  LimitedServer limited(limits);
  RecordingListener& listener = limited.listener;
  TcpServer& server = limited.server;
  const uint16_t port = limited.port;
  ASSERT_NE(0, port);
  TestClient idle(port);
  ASSERT_TRUE(PollUntil([&] { return listener.NthAccepted(0) != 0; }));
  TestClient busy(port);
  for (int i = 0; i < 8; ++i) {  // 400 ms of traffic every 50 ms
    ASSERT_TRUE(busy.Write("x"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(idle.SeesEndOfStream());
  ConnId idleConn = listener.NthAccepted(0);
  ConnId busyConn = listener.NthAccepted(1);
  std::vector<Event> idleEvents = listener.EventsOf(idleConn);
  ASSERT_FALSE(idleEvents.empty());
  EXPECT_EQ("OnError", idleEvents.back().name);
  EXPECT_EQ(static_cast<int>(SocketOperation::kReceive), idleEvents.back().operation);
  EXPECT_EQ(ETIMEDOUT, idleEvents.back().code);
  EXPECT_EQ(0u, RecordingListener::Count(listener.EventsOf(busyConn), "OnError"));
  server.Stop();
}

TEST(TcpServerLimitsTest, AnUnconfirmedConnectionIsClosedInTimeAndAConfirmedOneIsNot) {
  TcpServerLimits limits;
  limits.confirmTimeout = std::chrono::milliseconds(300);
  limits.connection.idleTimeout = std::chrono::seconds(10);  // kept by traffic, unlike the confirmation
  LimitedServer limited(limits);
  RecordingListener& listener = limited.listener;
  TcpServer& server = limited.server;
  const uint16_t port = limited.port;
  ASSERT_NE(0, port);
  TestClient confirmed(port);
  ASSERT_TRUE(PollUntil([&] { return listener.NthAccepted(0) != 0; }));
  ASSERT_TRUE(server.Confirm(listener.NthAccepted(0)));
  ASSERT_TRUE(server.Confirm(listener.NthAccepted(0)));  // once is enough, again is harmless
  TestClient waiting(port);
  ASSERT_TRUE(PollUntil([&] { return listener.NthAccepted(1) != 0; }));
  // Traffic does not keep an unconfirmed connection: only a confirmation
  // does. It is closed while it keeps sending, well before 2 s of it.
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    waiting.Write("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closed = RecordingListener::Count(listener.Events(), "OnError") == 1;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(waiting.SeesEndOfStream());
  const std::vector<Event> waited = listener.EventsOf(listener.NthAccepted(1));
  ASSERT_FALSE(waited.empty());
  EXPECT_EQ("OnError", waited.back().name);
  EXPECT_EQ(static_cast<int>(SocketOperation::kReceive), waited.back().operation);
  EXPECT_EQ(ETIMEDOUT, waited.back().code);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0u, RecordingListener::Count(listener.EventsOf(listener.NthAccepted(0)), "OnError"));
  EXPECT_EQ(1u, server.GetConnectionCount());
  EXPECT_FALSE(server.Confirm(999999));
  server.Stop();
}

// A full server lets the unconfirmed connection that has waited longest make
// room for a new one; confirmed ones keep their place, and the per-address
// limit still holds.
TEST(TcpServerLimitsTest, AFullServerMakesRoomFromTheLongestWaitingUnconfirmedConnection) {
  TcpServerLimits limits;
  limits.maxConnections = 3;
  limits.maxConnectionsPerAddress = 2;
  limits.unconfirmedGiveWay = true;
  LimitedServer limited(limits);
  RecordingListener& listener = limited.listener;
  TcpServer& server = limited.server;
  const uint16_t port = limited.port;
  ASSERT_NE(0, port);
  const struct Step {
    const char* from;
    bool confirm;    // the connection is confirmed once accepted
    bool admitted;
    int givesWay;    // the step whose connection makes room, or -1
  } steps[] = {
      {"127.0.0.1", true, true, -1},
      {"127.0.0.2", false, true, -1},
      {"127.0.0.3", false, true, -1},   // full
      {"127.0.0.1", false, true, 1},    // the longest waiting unconfirmed
      {"127.0.0.1", false, false, -1},  // its address is at its limit: nobody makes room
      {"127.0.0.4", false, true, 2},
      {"127.0.0.5", true, true, 3},
      {"127.0.0.6", false, true, 5},
      {"127.0.0.7", false, true, 7},
  };
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<ConnId> ids;
  size_t accepted = 0;
  for (size_t i = 0; i < sizeof steps / sizeof *steps; ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    clients.push_back(std::make_unique<TestClient>(port, step.from));
    ASSERT_TRUE(clients.back()->connected());
    if (!step.admitted) {
      EXPECT_TRUE(clients.back()->SeesEndOfStream());
      ids.push_back(0);
      continue;
    }
    ASSERT_TRUE(listener.WaitUntil([&](const std::vector<Event>& events) {
      return RecordingListener::Count(events, "OnAccept") == accepted + 1;
    }));
    ids.push_back(listener.NthAccepted(accepted++));
    if (step.confirm) {
      ASSERT_TRUE(server.Confirm(ids.back()));
    }
    if (step.givesWay >= 0) {
      const ConnId gone = ids[static_cast<size_t>(step.givesWay)];
      EXPECT_TRUE(clients[static_cast<size_t>(step.givesWay)]->SeesEndOfStream());
      ASSERT_TRUE(listener.WaitUntil([&](const std::vector<Event>& events) {
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& event) { return event.conn == gone && event.name == "OnError"; });
      }));
      const std::vector<Event> events = listener.EventsOf(gone);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ("OnError", events.back().name);
      EXPECT_EQ(static_cast<int>(SocketOperation::kClose), events.back().operation);
      EXPECT_EQ(ECONNABORTED, events.back().code);
    }
  }
  // Only confirmed connections are left: a new one is refused.
  ASSERT_TRUE(server.Confirm(ids.back()));
  TestClient refused(port, "127.0.0.8");
  EXPECT_TRUE(refused.SeesEndOfStream());
  EXPECT_EQ(accepted, RecordingListener::Count(listener.Events(), "OnAccept"));
  for (size_t kept : {0, 6, 8}) {
    EXPECT_EQ(0u, RecordingListener::Count(listener.EventsOf(ids[kept]), "OnError")) << kept;
  }
  // A connection that gave way leaves the count once its final event has returned.
  for (int i = 0; i < 2000 && server.GetConnectionCount() != 3u; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(3u, server.GetConnectionCount());
  server.Stop();
}

// Answers every receive with a large block and counts what it received.
class FloodedListener : public TcpServerListener {
 public:
  TcpServer* server = nullptr;
  std::atomic<size_t> received{0};
  std::atomic<ConnId> last{0};

  HandleResult OnReceive(ConnId conn, const uint8_t*, size_t length) override {
    received += length;
    last = conn;
    server->Send(conn, std::vector<uint8_t>(64 * 1024, 'a'));
    return HR_OK;
  }
};

TEST(TcpServerLimitsTest, ReadingWaitsWhileTooMuchOutputIsQueued) {
  TcpServerLimits limits;
  limits.connection.maxQueuedOutput = 256 * 1024;
  FloodedListener listener;
  TcpServer server(&listener, limits);
  listener.server = &server;
  const uint16_t port = StartedOnLoopback(server);
  ASSERT_NE(0, port);
  TestClient client(port);
  // The client sends 16 MB in small pieces and reads nothing: every read of
  // the server (16 KB at most) adds 64 KB to an output nobody takes. Once the
  // socket buffers (a few MB) are full, the output waits in the server, and
  // reading must stop there: far less than everything is read.
  const size_t total = 16 << 20;
  std::thread writer([&] {
    for (size_t sent = 0; sent < total; sent += 1000) client.Write(std::string(1000, 'r'));
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(listener.received.load(), total / 4) << "reading went on while the output piled up";
  // Reading the output lets the server read again, until everything is in.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) client.Read(64 * 1024);
  });
  EXPECT_TRUE(PollUntil([&] { return listener.received.load() >= total; }));
  done = true;
  server.Stop();
  reader.join();
  writer.join();
}

// Pauses reading on the first receive; the test resumes it.
class PausingListener : public TcpServerListener {
 public:
  TcpServer* server = nullptr;
  std::atomic<size_t> received{0};
  std::atomic<ConnId> conn{0};

  HandleResult OnReceive(ConnId id, const uint8_t*, size_t length) override {
    if (received.fetch_add(length) == 0) {
      conn = id;
      server->PauseReceive(id);
    }
    return HR_OK;
  }
};

// Owns its server and destroys it inside the event named by `destroyIn`;
// records the events as names, and "destroyed" once the destructor returned.
class SelfDestroyingListener : public TcpServerListener {
 public:
  explicit SelfDestroyingListener(std::string destroyIn) : destroyIn_(std::move(destroyIn)) {}

  std::unique_ptr<TcpServer> server;
  std::atomic<uint16_t> preparedPort{0};

  HandleResult OnPrepareListen(const std::string&, uint16_t port) override {
    preparedPort = port;
    return Note("OnPrepareListen");
  }
  HandleResult OnAccept(ConnId, const std::string&, uint16_t) override { return Note("OnAccept"); }
  HandleResult OnReceive(ConnId, const uint8_t*, size_t) override { return Note("OnReceive"); }
  HandleResult OnClose(ConnId) override { return Note("OnClose"); }
  HandleResult OnError(ConnId, SocketOperation, int) override { return Note("OnError"); }
  HandleResult OnShutdown() override { return Note("OnShutdown"); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t Count(const std::string& name) {
    std::vector<std::string> events = Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), name));
  }

 private:
  HandleResult Note(const std::string& name) {
    Record(name);
    if (name == destroyIn_) {
      server.reset();
      Record("destroyed");
    }
    return HR_OK;
  }
  void Record(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(name);
  }

  const std::string destroyIn_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The port is free again: nothing listens on it any more.
bool PortFree(uint16_t port) {
  RecordingListener listener;
  TcpServer probe(&listener);
  listener.server = &probe;
  return probe.Start("127.0.0.1", port);
}

TEST(TcpServerLifetimeTest, DestroyedInsideAConnectionsEventItClosesEverythingAndSaysNoMore) {
  SelfDestroyingListener listener("OnReceive");
  listener.server = std::make_unique<TcpServer>(&listener);
  const uint16_t port = StartedOnLoopback(*listener.server);
  ASSERT_NE(0, port);
  TestClient other(port);
  TestClient one(port);
  ASSERT_TRUE(PollUntil([&] { return listener.Count("OnAccept") == 2; }));
  ASSERT_TRUE(one.Write("x"));
  EXPECT_TRUE(one.SeesEndOfStream());
  EXPECT_TRUE(other.SeesEndOfStream());
  EXPECT_TRUE(PortFree(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for an event that must not come
  const std::vector<std::string> events = listener.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("destroyed", events.back());
}

TEST(TcpServerLifetimeTest, DestroyedInsideStartsOwnEventTheStartFails) {
  SelfDestroyingListener listener("OnPrepareListen");
  listener.server = std::make_unique<TcpServer>(&listener);
  TcpServer* server = listener.server.get();
  EXPECT_FALSE(server->Start("127.0.0.1", 0));  // not touched again: it is gone
  EXPECT_EQ((std::vector<std::string>{"OnPrepareListen", "destroyed"}), listener.Events());
  ASSERT_NE(0, listener.preparedPort.load());
  EXPECT_TRUE(PortFree(listener.preparedPort));
}

TEST(TcpServerLimitsTest, APausedConnectionIsReadAgainOnlyWhenResumed) {
  PausingListener listener;
  TcpServer server(&listener);
  listener.server = &server;
  const uint16_t port = StartedOnLoopback(server);
  ASSERT_NE(0, port);
  TestClient client(port);
  ASSERT_TRUE(client.Write("first"));
  ASSERT_TRUE(PollUntil([&] { return listener.received.load() == 5; }));
  ASSERT_TRUE(client.Write("second"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(5u, listener.received.load());
  EXPECT_TRUE(server.ResumeReceive(listener.conn));
  EXPECT_TRUE(PollUntil([&] { return listener.received.load() == 11; }));
  EXPECT_FALSE(server.PauseReceive(999999));
  server.Stop();
}

}  // namespace
}  // namespace vantu
