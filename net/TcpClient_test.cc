/*
 * Runs TcpClient against a loopback echo server and records each client event as text, along with
 * the thread it ran on. The tests check event order, that each connection has exactly one final
 * event, the error codes, synchronous and asynchronous Start, Stop from outside and inside events,
 * and destruction, including from within an event. WaitFor blocks on a condition variable, so
 * tests rarely sleep while waiting for client events. The Inside guard detects any two events
 * running at once.
 */
#include "net/TcpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/TcpServer.h"
#include "testing/TerminalClient.h"

namespace vantu {
namespace {

// A loopback peer: echoes what it receives, and lets the test end a
// connection from its side.
class EchoPeer : public TcpServerListener {
 public:
  // Port 0 binds a free port, and port() reads it back.
  EchoPeer() { EXPECT_TRUE(server_.Start("127.0.0.1", 0)); }
  uint16_t port() const {
    std::string address;
    uint16_t port = 0;
    server_.GetListenAddress(&address, &port);
    return port;
  }
  // Stored under the mutex because server events run on other threads while the test reads these
  // fields.
  HandleResult OnAccept(ConnId conn, const std::string&, uint16_t remotePort) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastConn_ = conn;
    lastRemotePort_ = remotePort;
    return HR_OK;
  }
  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override {
    // Echoes each received block on the same connection, so every client Send leads to an
    // OnReceive.
    server_.Send(conn, data, length);
    return HR_OK;
  }
  HandleResult OnClose(ConnId) override {
    ++closes_;
    return HR_OK;
  }
  // Callers retry while this returns false, since lastConn_ may not yet name the accepted
  // connection.
  bool DisconnectLast() {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_.Disconnect(lastConn_);
  }
  bool SendToLast(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_.Send(lastConn_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Connections whose peer (or the test) closed them.
  size_t closes() const { return closes_.load(); }
  uint16_t lastRemotePort() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRemotePort_;
  }

 private:
  std::mutex mutex_;
  ConnId lastConn_ = 0;
  uint16_t lastRemotePort_ = 0;
  // Atomic because OnClose runs on server threads while the test polls closes().
  std::atomic<size_t> closes_{0};
  // Declared last, so it is built after the mutex and fields its events touch, and destroyed
  // before them.
  TcpServer server_{this};
};

// Records every event as text ("OnReceive 1 hello", "OnError 1 2 111") with
// the thread it ran on; optionally acts from inside the events.
class RecordingClientListener : public TcpClientListener {
 public:
  TcpClient* client = nullptr;
  // These hooks run inside the event, on the connection's thread, so tests can call the client
  // from there.
  std::function<void()> insideReceive;
  std::function<void(ConnId)> insideClose;
  // Returned from OnReceive. HR_ERROR makes the client close with a kReceive error.
  HandleResult receiveResult = HR_OK;

  HandleResult OnConnect(ConnId conn) override {
    Inside inside(this);
    Record("OnConnect " + std::to_string(conn));
    return HR_OK;
  }
  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override {
    Inside inside(this);
    Record("OnReceive " + std::to_string(conn) + " " + std::string(data, data + length));
    if (insideReceive) insideReceive();
    return receiveResult;
  }
  HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) override {
    Inside inside(this);
    Record("OnSend " + std::to_string(conn) + " " + std::string(data, data + length));
    return HR_OK;
  }
  HandleResult OnClose(ConnId conn) override {
    Inside inside(this);
    Record("OnClose " + std::to_string(conn));
    if (insideClose) insideClose(conn);
    return HR_OK;
  }
  HandleResult OnError(ConnId conn, SocketOperation operation, int code) override {
    Inside inside(this);
    // The operation is recorded as its integer value.
    Record("OnError " + std::to_string(conn) + " " + std::to_string(static_cast<int>(operation)) + " " +
           std::to_string(code));
    return HR_OK;
  }

  // Whether two events ever ran at once.
  bool overlapped() const { return overlapped_.load(); }

  // Waits (at most 20 s) until `event` was recorded.
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock, and WaitFor returns false if 20 s pass first.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return CountLocked(event) > 0; });
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool AnyOnThread(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread::id t : threads_) {
      if (t == thread) return true;
    }
    return false;
  }

 private:
  // Marks an event in progress.
  class Inside {
   public:
    explicit Inside(RecordingClientListener* listener) : listener_(listener) {
      // fetch_add returns the earlier count, so a non-zero value means another event is in
      // progress. The flag then stays set.
      if (listener_->inside_.fetch_add(1) != 0) listener_->overlapped_ = true;
    }
    ~Inside() { listener_->inside_.fetch_sub(1); }

   private:
    RecordingClientListener* listener_;
  };

  size_t CountLocked(const std::string& event) const {
    size_t count = 0;
    for (const std::string& e : events_) count += e == event;
    return count;
  }
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    // threads_ runs parallel to events_, so the same index describes the same event.
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { listener_.client = &client_; }

  EchoPeer peer_;
  RecordingClientListener listener_;
  // Declared last, so it is destroyed first: its destructor stops the connection while listener_
  // and peer_ still exist.
  TcpClient client_{&listener_};
};

TEST_F(TcpClientTest, ExchangesBytesOnItsOwnThreadAndStopEndsWithOneClose) {
  // The asynchronous default returns once the attempt has started.
  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
  ASSERT_TRUE(listener_.WaitFor("OnConnect 1"));
  std::string address;
  uint16_t port = 0;
  // The local address is only available while the client is open, which OnConnect 1 guarantees.
  ASSERT_TRUE(client_.GetLocalAddress(&address, &port));
  EXPECT_EQ("127.0.0.1", address);

  const std::string hello = "hello";
  ASSERT_TRUE(client_.Send(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
  ASSERT_TRUE(listener_.WaitFor("OnSend 1 hello"));
  ASSERT_TRUE(listener_.WaitFor("OnReceive 1 hello"));
  // The peer sees the client's local port as its remote port.
  EXPECT_EQ(peer_.lastRemotePort(), port);  // the peer has accepted by the time it echoes

  // Outside an event, Stop waits for the final event, so Events can be read at once.
  EXPECT_TRUE(client_.Stop());
  // The final event has run when Stop returns, and it is the last one.
  std::vector<std::string> events = listener_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("OnClose 1", events.back());
  EXPECT_EQ(1u, listener_.Count("OnClose 1"));
  // No event ever ran on the test's own thread.
  EXPECT_FALSE(listener_.AnyOnThread(std::this_thread::get_id()));

  // The client is already idle, so nothing is stopped.
  EXPECT_FALSE(client_.Stop());
  EXPECT_FALSE(client_.IsConnected());
  EXPECT_FALSE(client_.GetLocalAddress(&address, &port));
  // No connection is established, so Send fails with ENOTCONN.
  EXPECT_FALSE(client_.Send(std::vector<uint8_t>{1}));
  EXPECT_EQ(ENOTCONN, client_.GetLastError());
  EXPECT_EQ(1u, client_.GetConnectionId());  // kept until the next start

  // IDs count upward and are never reused: the next connection is 2.
  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
  EXPECT_EQ(2u, client_.GetConnectionId());
  EXPECT_TRUE(listener_.WaitFor("OnConnect 2"));
}

TEST_F(TcpClientTest, RefusedConnectEndsWithAConnectErrorAndNoConnect) {
  // The connect is refused, so the only event is OnError with kConnect and ECONNREFUSED, and that
  // code also becomes the last error.
  ASSERT_TRUE(client_.Start("127.0.0.1", ClosedLoopbackPort()));
  std::string refused = "OnError 1 " + std::to_string(static_cast<int>(SocketOperation::kConnect)) + " " +
                        std::to_string(ECONNREFUSED);
  ASSERT_TRUE(listener_.WaitFor(refused));
  EXPECT_EQ(0u, listener_.Count("OnConnect 1"));
  EXPECT_EQ(ECONNREFUSED, client_.GetLastError());
  EXPECT_FALSE(client_.GetLastErrorDesc().empty());
  // Nothing left to stop; a new attempt may start.
  EXPECT_FALSE(client_.Stop());
  EXPECT_TRUE(client_.Start("127.0.0.1", peer_.port()));
}

TEST_F(TcpClientTest, StartThatCannotBeginIsRefusedWithItsReason) {
  struct Case {
    const char* address;
    int error;
  };
  // Each address fails to parse before an ID is taken, so the connection ID stays 0.
  const Case cases[] = {{"", EINVAL}, {"not-an-address", EINVAL}, {"127.0.0.256", EINVAL}};
  for (const Case& c : cases) {
    EXPECT_FALSE(client_.Start(c.address, peer_.port())) << c.address;
    EXPECT_EQ(c.error, client_.GetLastError()) << c.address;
  }
  EXPECT_EQ(0u, client_.GetConnectionId());

  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
  // A second Start while the first is connecting or open fails with EALREADY and leaves the ID
  // unchanged.
  EXPECT_FALSE(client_.Start("127.0.0.1", peer_.port()));
  EXPECT_EQ(EALREADY, client_.GetLastError());
  EXPECT_EQ(1u, client_.GetConnectionId());
}

TEST_F(TcpClientTest, SynchronousStartReturnsTheOutcome) {
  // The synchronous Start waits for the final event and returns false. The close handler has
  // already stored ECONNREFUSED.
  EXPECT_FALSE(client_.Start("127.0.0.1", ClosedLoopbackPort(), false));
  EXPECT_EQ(ECONNREFUSED, client_.GetLastError());

  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port(), false));
  // The refused attempt used ID 1, so this is connection 2, and its OnConnect runs before Start
  // returns.
  EXPECT_EQ(1u, listener_.Count("OnConnect 2"));  // already delivered
  EXPECT_TRUE(client_.IsConnected());
}

TEST_F(TcpClientTest, StopInsideAnEventReturnsAtOnceAndTheCloseFollows) {
  bool stopped = false;
  bool syncStartRefused = false;
  // Runs inside OnReceive on the connection's thread. There Stop does not wait, and a synchronous
  // Start is refused with EDEADLK before any other check.
  listener_.insideReceive = [&] {
    stopped = client_.Stop();
    syncStartRefused = !client_.Start("127.0.0.1", peer_.port(), false) && client_.GetLastError() == EDEADLK;
  };
  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
  ASSERT_TRUE(listener_.WaitFor("OnConnect 1"));
  // The peer echoes 'x' back, which triggers OnReceive and, with it, the hook.
  ASSERT_TRUE(client_.Send(std::vector<uint8_t>{'x'}));
  ASSERT_TRUE(listener_.WaitFor("OnClose 1"));
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(syncStartRefused);
  std::vector<std::string> events = listener_.Events();
  // OnClose comes only after the receive event has returned, and it is the last event.
  EXPECT_EQ("OnClose 1", events.back());
}

// Each connection has a thread of its own; one started from inside the
// previous one's final event still waits until that event has returned.
TEST_F(TcpClientTest, TheNextConnectionStartedInsideAFinalEventBeginsOnlyAfterIt) {
  // Inside the OnClose of connections 1 and 2, starts the next connection, then sleeps. If the
  // next OnConnect did not wait, it would overlap this event, and overlapped() would catch it.
  listener_.insideClose = [&](ConnId conn) {
    // Connection 3 and later start nothing, so the chain ends at three.
    if (conn >= 3) return;
    EXPECT_TRUE(client_.Start("127.0.0.1", peer_.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for an event that must wait
  };
  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
  ASSERT_TRUE(listener_.WaitFor("OnConnect 1"));
  // Stop waits for OnClose 1, whose hook has already started connection 2.
  EXPECT_TRUE(client_.Stop());
  ASSERT_TRUE(listener_.WaitFor("OnConnect 2"));
  EXPECT_TRUE(client_.Stop());
  ASSERT_TRUE(listener_.WaitFor("OnConnect 3"));
  EXPECT_TRUE(client_.Stop());
  const std::vector<std::string> expected = {"OnConnect 1", "OnClose 1", "OnConnect 2",
                                             "OnClose 2", "OnConnect 3", "OnClose 3"};
  // The exact order shows that events from separate threads never interleave or reorder.
  EXPECT_EQ(expected, listener_.Events());
  EXPECT_FALSE(listener_.overlapped());
}

TEST_F(TcpClientTest, RefusalFromReceiveEndsWithAReceiveError) {
  // HR_ERROR from OnReceive closes the connection with OnError(kReceive, ECANCELED).
  listener_.receiveResult = HR_ERROR;
  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
  ASSERT_TRUE(listener_.WaitFor("OnConnect 1"));
  ASSERT_TRUE(client_.Send(std::vector<uint8_t>{'x'}));
  EXPECT_TRUE(listener_.WaitFor("OnError 1 " + std::to_string(static_cast<int>(SocketOperation::kReceive)) + " " +
                                std::to_string(ECANCELED)));
  EXPECT_FALSE(client_.IsConnected());
}

TEST_F(TcpClientTest, PeerCloseEndsWithClose) {
  ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
  ASSERT_TRUE(listener_.WaitFor("OnConnect 1"));
  // The peer's accept event may still be on its way.
  for (int i = 0; i < 2000 && !peer_.DisconnectLast(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(listener_.WaitFor("OnClose 1"));
  EXPECT_FALSE(client_.IsConnected());
  // The peer's close already returned the client to idle.
  EXPECT_FALSE(client_.Stop());
}

// Stop right after Start meets the attempt in any phase (connecting, or
// connected before OnConnect ran): it always ends with exactly one OnClose,
// delivered before Stop returns.
TEST_F(TcpClientTest, StopInAnyPhaseOfTheAttemptDeliversOneCloseBeforeReturning) {
  // Twenty rounds make Stop meet the attempt in different phases. Because Stop returns after the
  // final event, the count can be checked at once.
  for (ConnId id = 1; id <= 20; ++id) {
    ASSERT_TRUE(client_.Start("127.0.0.1", peer_.port()));
    EXPECT_TRUE(client_.Stop());
    EXPECT_EQ(1u, listener_.Count("OnClose " + std::to_string(id))) << id;
    EXPECT_EQ("OnClose " + std::to_string(id), listener_.Events().back());
  }
}

// Outside an event the destructor stops the connection and waits, so OnClose 1 arrives before the
// scope ends.
TEST(TcpClientLifetimeTest, DestroyingAConnectedClientDeliversItsClose) {
  EchoPeer peer;
  RecordingClientListener listener;
  {
    TcpClient client(&listener);
    ASSERT_TRUE(client.Start("127.0.0.1", peer.port()));
    ASSERT_TRUE(listener.WaitFor("OnConnect 1"));
  }
  EXPECT_EQ(1u, listener.Count("OnClose 1"));
}

TEST(TcpClientLifetimeTest, DestroyedInsideItsOwnEventItClosesAndSaysNoMore) {
  EchoPeer peer;
  RecordingClientListener listener;
  // Held in a unique_ptr so the receive event can destroy it.
  auto client = std::make_unique<TcpClient>(&listener);
  std::atomic<bool> destroyed{false};
  listener.insideReceive = [&] {
    // Destroyed inside its own event: the listener is cut off and the connection closes without
    // waiting.
    client.reset();
    destroyed = true;
  };
  ASSERT_TRUE(client->Start("127.0.0.1", peer.port()));
  ASSERT_TRUE(listener.WaitFor("OnConnect 1"));
  // From here on only the worker touches the client; the peer's bytes make
  // it destroy the client inside their receive event.
  for (int i = 0; i < 2000 && !peer.SendToLast("bye"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(listener.WaitFor("OnReceive 1 bye"));
  // Polls for up to 20 s until both the destruction and the peer-side close have been seen.
  for (int i = 0; i < 2000 && !(destroyed && peer.closes() != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(destroyed);
  // The peer saw exactly one close.
  EXPECT_EQ(1u, peer.closes()) << "the connection was closed";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for an event that must not come
  // Once the listener is cut off, no OnClose follows, so the receive event remains the last one
  // recorded.
  EXPECT_EQ("OnReceive 1 bye", listener.Events().back());
}

}  // namespace
}  // namespace vantu
