#include "net/TcpClient.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "net/SocketAddress.h"
#include "net/SocketStream.h"
#include "net/ThreadTally.h"
#include "net/ThreadedConnection.h"
#include "platform/Mutex.h"

namespace vantu {

class TcpClient::Core final : public ConnectionHandler, public std::enable_shared_from_this<TcpClient::Core> {
 public:
  Core(TcpClientListener* listener, const ConnectionLimits& limits)
      : listener_(listener), limits_(limits), threads_(std::make_shared<ThreadTally>()) {}

  // Stops the connection and waits for its thread. On that thread (the
  // owner goes from inside an event) the listener is cut off instead; the
  // thread ends once the event has returned.
  void Shutdown();

  bool Start(const std::string& address, uint16_t port, bool async) EXCLUDES(mutex_);
  bool Stop() EXCLUDES(mutex_);
  bool Send(SendBlock data) EXCLUDES(mutex_);
  ConnId GetConnectionId() const EXCLUDES(mutex_);
  bool IsConnected() const EXCLUDES(mutex_);
  bool GetLocalAddress(std::string* address, uint16_t* port) const EXCLUDES(mutex_);
  int GetLastError() const EXCLUDES(mutex_);
  void SetLastError(int code) EXCLUDES(mutex_);

  // ConnectionHandler: run on the connection's thread.
  bool OnConnectionOpen(const ThreadedConnectionPtr& conn) override EXCLUDES(mutex_);
  HandleResult OnConnectionReceive(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) override;
  void OnConnectionSend(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) override;
  void OnConnectionClose(const ThreadedConnectionPtr& conn, SocketOperation operation, int errorCode,
                         bool wasOpen) override EXCLUDES(mutex_);

 private:
  // kConnecting: the connection's thread connects; kOpen: it is
  // established; kClosing: Stop asked for its end, which the final event
  // reports. The final event finds the client kIdle already, so that a
  // listener may start the next connection from inside it.
  enum class Phase { kIdle, kConnecting, kOpen, kClosing };

  // Whether the calling thread is one of this client's connections' (inside
  // an event).
  bool InEvent() const { return threads_->InCountedThread(); }
  bool Detached() const { return detached_.load(std::memory_order_relaxed); }
  // Each connection has a thread of its own, and the next one may start
  // while the last is still inside its final event. The first event of a
  // connection waits for the threads before it, so that the client's events
  // never overlap and come in the order of the connections.
  void WaitForEarlierConnections() { threads_->WaitForOthers(); }
  // The final event of `id` has returned: wakes whoever waits for it.
  void MarkFinished(ConnId id) EXCLUDES(mutex_);

  // Constant after construction.
  TcpClientListener* const listener_;
  const ConnectionLimits limits_;
  // The threads of the connections.
  const std::shared_ptr<ThreadTally> threads_;

  // Set once, when the owner went from inside an event: the listener may be
  // gone, and no event reaches it any more.
  std::atomic<bool> detached_{false};

  mutable Mutex mutex_;
  CondVar changed_;  // openedId_ or finishedId_ moved
  Phase phase_ GUARDED_BY(mutex_) = Phase::kIdle;
  ConnId nextId_ GUARDED_BY(mutex_) = 1;
  ConnId currentId_ GUARDED_BY(mutex_) = 0;        // the connection started last
  ConnId openedId_ GUARDED_BY(mutex_) = 0;         // the last connection whose OnConnect accepted it
  ConnId refusedId_ GUARDED_BY(mutex_) = 0;        // the last connection whose OnConnect refused it
  ConnId finishedId_ GUARDED_BY(mutex_) = 0;       // the last connection whose final event has returned
  ThreadedConnectionPtr conn_ GUARDED_BY(mutex_);  // while not kIdle
  std::string localAddress_ GUARDED_BY(mutex_);
  uint16_t localPort_ GUARDED_BY(mutex_) = 0;
  int lastError_ GUARDED_BY(mutex_) = 0;
};

void TcpClient::Core::Shutdown() {
  if (!InEvent()) {
    Stop();
    threads_->WaitForOthers();
    return;
  }
  // The connection's thread cannot wait for itself: the event in progress
  // returns first. The thread holds this core until it ends.
  detached_.store(true);
  Stop();
}

bool TcpClient::Core::Start(const std::string& address, uint16_t port, bool async) {
  if (!async && InEvent()) {
    SetLastError(EDEADLK);
    return false;
  }
  SocketAddress peer;
  if (!SocketAddress::Parse(address, port, &peer)) {
    SetLastError(EINVAL);
    return false;
  }
  MutexLock lock(&mutex_);
  if (phase_ != Phase::kIdle) {
    lastError_ = EALREADY;
    return false;
  }
  int error = 0;
  std::unique_ptr<SocketStream> stream = SocketStream::Connecting(peer, &error);
  if (!stream) {
    lastError_ = error;
    return false;
  }
  const ConnId id = nextId_++;
  currentId_ = id;
  auto conn = std::make_shared<ThreadedConnection>(id, std::move(stream), peer.text(), port, weak_from_this(), limits_,
                                                   threads_);
  // Started under the lock: its first event, which takes the lock, finds it
  // in place.
  if (!conn->Start()) {
    lastError_ = EAGAIN;
    return false;
  }
  phase_ = Phase::kConnecting;
  conn_ = conn;
  localAddress_.clear();
  localPort_ = 0;
  if (async) return true;
  changed_.Wait(&mutex_, [&] {
    mutex_.AssertHeld();
    return openedId_ >= id || finishedId_ >= id;
  });
  return openedId_ >= id;
}

bool TcpClient::Core::Stop() {
  ConnId last = 0;
  bool stopped = false;
  MutexLock lock(&mutex_);
  last = currentId_;
  if (phase_ == Phase::kConnecting || phase_ == Phase::kOpen) {
    phase_ = Phase::kClosing;
    stopped = true;
    conn_->Close();
  }
  // Inside an event the final event can only come after it returns.
  if (!InEvent()) {
    changed_.Wait(&mutex_, [&] {
      mutex_.AssertHeld();
      return finishedId_ >= last;
    });
  }
  return stopped;
}

void TcpClient::Core::MarkFinished(ConnId id) {
  MutexLock lock(&mutex_);
  finishedId_ = std::max(finishedId_, id);
  changed_.SignalAll();
}

bool TcpClient::Core::Send(SendBlock data) {
  ThreadedConnectionPtr conn;
  {
    MutexLock lock(&mutex_);
    if (phase_ != Phase::kOpen) {
      lastError_ = ENOTCONN;
      return false;
    }
    conn = conn_;
  }
  if (!conn->Send(std::move(data))) {
    SetLastError(ENOTCONN);
    return false;
  }
  return true;
}

bool TcpClient::Core::OnConnectionOpen(const ThreadedConnectionPtr& conn) {
  WaitForEarlierConnections();
  {
    MutexLock lock(&mutex_);
    // A Stop that came first: the final event reports it.
    if (conn_ != conn || phase_ != Phase::kConnecting) return false;
    phase_ = Phase::kOpen;
    conn->GetLocalAddress(&localAddress_, &localPort_);
  }
  const bool accepted = !Detached() && listener_->OnConnect(conn->id()) != HR_ERROR;
  MutexLock lock(&mutex_);
  if (accepted) {
    openedId_ = std::max(openedId_, conn->id());
    changed_.SignalAll();
  } else {
    refusedId_ = conn->id();
  }
  return accepted;
}

HandleResult TcpClient::Core::OnConnectionReceive(const ThreadedConnectionPtr& conn, const uint8_t* data,
                                                  size_t length) {
  if (Detached()) return HR_ERROR;
  return listener_->OnReceive(conn->id(), data, length);
}

void TcpClient::Core::OnConnectionSend(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) {
  if (Detached()) return;
  listener_->OnSend(conn->id(), data, length);
}

void TcpClient::Core::OnConnectionClose(const ThreadedConnectionPtr& conn, SocketOperation operation, int errorCode,
                                        bool wasOpen) {
  // The first event of a connection that never opened.
  if (!wasOpen) WaitForEarlierConnections();
  bool report = true;
  {
    MutexLock lock(&mutex_);
    if (!wasOpen) {
      // One that OnConnect refused ends unannounced; one stopped before it
      // was established ends with OnClose, whatever its connect did meanwhile.
      report = refusedId_ != conn->id();
      if (conn_ == conn && phase_ == Phase::kClosing) {
        operation = SocketOperation::kClose;
        errorCode = 0;
      }
    }
    if (conn_ == conn) {
      conn_.reset();
      phase_ = Phase::kIdle;
      localAddress_.clear();
      localPort_ = 0;
    }
    if (errorCode != 0) lastError_ = errorCode;
  }
  if (report && !Detached()) {
    if (operation == SocketOperation::kClose && errorCode == 0) {
      listener_->OnClose(conn->id());
    } else {
      listener_->OnError(conn->id(), operation, errorCode);
    }
  }
  MarkFinished(conn->id());
}

ConnId TcpClient::Core::GetConnectionId() const {
  MutexLock lock(&mutex_);
  return currentId_;
}

bool TcpClient::Core::IsConnected() const {
  MutexLock lock(&mutex_);
  return phase_ == Phase::kOpen;
}

bool TcpClient::Core::GetLocalAddress(std::string* address, uint16_t* port) const {
  MutexLock lock(&mutex_);
  if (phase_ != Phase::kOpen) return false;
  *address = localAddress_;
  *port = localPort_;
  return true;
}

int TcpClient::Core::GetLastError() const {
  MutexLock lock(&mutex_);
  return lastError_;
}

void TcpClient::Core::SetLastError(int code) {
  MutexLock lock(&mutex_);
  lastError_ = code;
}

TcpClient::TcpClient(TcpClientListener* listener, const ConnectionLimits& limits)
    : core_(std::make_shared<Core>(listener, limits)) {}

TcpClient::~TcpClient() { core_->Shutdown(); }

bool TcpClient::Start(const std::string& address, uint16_t port, bool async) {
  return core_->Start(address, port, async);
}

bool TcpClient::Stop() { return core_->Stop(); }

bool TcpClient::Send(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) {
    core_->SetLastError(EINVAL);
    return false;
  }
  return core_->Send(SendBlock(std::vector<uint8_t>(data, data + length)));
}

bool TcpClient::Send(std::vector<uint8_t>&& data) {
  if (data.empty()) {
    core_->SetLastError(EINVAL);
    return false;
  }
  return core_->Send(SendBlock(std::move(data)));
}

ConnId TcpClient::GetConnectionId() const { return core_->GetConnectionId(); }

bool TcpClient::IsConnected() const { return core_->IsConnected(); }

bool TcpClient::GetLocalAddress(std::string* address, uint16_t* port) const {
  return core_->GetLocalAddress(address, port);
}

int TcpClient::GetLastError() const { return core_->GetLastError(); }

std::string TcpClient::GetLastErrorDesc() const {
  int code = GetLastError();
  return code == 0 ? std::string() : std::system_category().message(code);
}

}  // namespace vantu
