#include "net/TcpClient.h"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "net/IoLoopPool.h"

namespace vantu {

class TcpClient::Core final : public TcpConnectionHandler, public std::enable_shared_from_this<TcpClient::Core> {
 public:
  Core(TcpClientListener* listener, const ConnectionLimits& limits)
      : listener_(listener), limits_(limits), pool_(1) {
    pool_.Start();
  }

  // Stops the connection and ends the worker. On the worker (the owner
  // goes from inside an event) the listener is cut off instead, and a thread
  // of its own ends the worker once the event has returned.
  void Shutdown();

  bool Start(const std::string& address, uint16_t port, bool async);
  bool Stop();
  bool Send(OutBlock data);
  ConnId GetConnectionId() const;
  bool IsConnected() const;
  bool GetLocalAddress(std::string* address, uint16_t* port) const;
  int GetLastError() const;
  void SetLastError(int code);

  // TcpConnectionHandler: run on the worker.
  bool OnConnectionOpen(const TcpConnectionPtr& conn) override;
  HandleResult OnConnectionReceive(const TcpConnectionPtr& conn, const uint8_t* data,
                                   size_t length) override;
  void OnConnectionSend(const TcpConnectionPtr& conn, const uint8_t* data, size_t length) override;
  void OnConnectionClose(const TcpConnectionPtr& conn, SocketOperation operation, int errorCode,
                         bool wasOpen) override;

 private:
  // kConnecting: the socket is connecting; kOpen: a TcpConnection carries
  // the connection; kClosing: Stop asked for its end, which the final event
  // reports. The final event finds the client kIdle already, so that a
  // listener may start the next connection from inside it.
  enum class Phase { kIdle, kConnecting, kOpen, kClosing };
  using SocketPtr = std::shared_ptr<TcpSocket>;

  bool InLoop() const { return pool_.InPoolThread(); }
  bool Detached() const { return detached_.load(std::memory_order_relaxed); }
  // Run on the worker when the connect of attempt `id` completed.
  void HandleConnect(ConnId id, const SocketPtr& socket, const std::error_code& error);
  // The final event of `id` has returned: wakes whoever waits for it.
  void MarkFinished(ConnId id);

  // Constant after construction.
  TcpClientListener* const listener_;
  const ConnectionLimits limits_;

  // Set once, when the owner went from inside an event: the listener may be
  // gone, and no event reaches it any more.
  std::atomic<bool> detached_{false};

  // Declared before every Asio object bound to its loop, so that it is
  // destroyed last.
  IoLoopPool pool_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // openedId_ or finishedId_ moved
  Phase phase_ = Phase::kIdle;       // guarded by mutex_
  ConnId nextId_ = 1;                // guarded by mutex_
  ConnId currentId_ = 0;             // the connection started last; guarded by mutex_
  ConnId openedId_ = 0;              // the last connection whose OnConnect accepted it; guarded by mutex_
  ConnId finishedId_ = 0;            // the last connection whose final event has returned; guarded by mutex_
  SocketPtr connecting_;             // while kConnecting (and kClosing before the connect ends); guarded by mutex_
  TcpConnectionPtr conn_;            // while kOpen (and kClosing after the connect); guarded by mutex_
  std::string localAddress_;         // guarded by mutex_
  uint16_t localPort_ = 0;           // guarded by mutex_
  int lastError_ = 0;                // guarded by mutex_
};

void TcpClient::Core::Shutdown() {
  if (!InLoop()) {
    Stop();
    pool_.Stop();
    return;
  }
  // The worker cannot wait for itself: the event in progress returns first.
  detached_.store(true);
  Stop();
  try {
    std::thread([self = shared_from_this()] { self->pool_.Stop(); }).detach();
  } catch (const std::system_error&) {
    // No thread to end the worker: the core stays, idle, for the process's
    // life rather than be destroyed by its own worker.
    LOG(ERROR) << "TCP client destroyed inside its own event: no thread to end its worker; it is left idle";
    new std::shared_ptr<Core>(shared_from_this());
  }
}

bool TcpClient::Core::Start(const std::string& address, uint16_t port, bool async) {
  if (!async && InLoop()) {
    SetLastError(EDEADLK);
    return false;
  }
  std::error_code error;
  asio::ip::address ip = asio::ip::make_address(address, error);
  if (error) {
    SetLastError(EINVAL);
    return false;
  }
  asio::ip::tcp::endpoint endpoint(ip, port);
  ConnId id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::kIdle) {
      lastError_ = EALREADY;
      return false;
    }
    auto socket = std::make_shared<TcpSocket>(pool_.context(0));
    socket->open(endpoint.protocol(), error);
    if (error) {
      lastError_ = error.value();
      return false;
    }
    id = nextId_++;
    currentId_ = id;
    phase_ = Phase::kConnecting;
    connecting_ = socket;
    localAddress_.clear();
    localPort_ = 0;
    // From here on the socket is touched only on the worker.
    asio::post(pool_.context(0), [weak = weak_from_this(), id, socket, endpoint] {
      socket->async_connect(endpoint, [weak, id, socket](const std::error_code& connectError) {
        if (std::shared_ptr<Core> self = weak.lock()) self->HandleConnect(id, socket, connectError);
      });
    });
  }
  if (async) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return openedId_ >= id || finishedId_ >= id; });
  return openedId_ >= id;
}

void TcpClient::Core::HandleConnect(ConnId id, const SocketPtr& socket, const std::error_code& error) {
  SocketOperation operation = SocketOperation::kClose;
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ == Phase::kConnecting && !error) {
      std::error_code ignored;
      asio::ip::tcp::endpoint local = socket->local_endpoint(ignored);
      localAddress_ = local.address().to_string();
      localPort_ = local.port();
      auto conn = std::make_shared<TcpConnection>(id, std::move(*socket), weak_from_this(), limits_);
      connecting_.reset();
      conn_ = conn;
      phase_ = Phase::kOpen;
      // Started under the lock, so that a Stop that finds it comes after.
      conn->Start();
      return;
    }
    // A Stop came first (the connect then ends aborted, or succeeded too
    // late), or the connect failed.
    std::error_code ignored;
    socket->close(ignored);
    if (phase_ != Phase::kClosing) {
      operation = SocketOperation::kConnect;
      code = error ? error.value() : ECONNABORTED;
      lastError_ = code;
    }
    connecting_.reset();
    phase_ = Phase::kIdle;
  }
  if (!Detached()) {
    if (operation == SocketOperation::kClose) {
      listener_->OnClose(id);
    } else {
      listener_->OnError(id, operation, code);
    }
  }
  MarkFinished(id);
}

bool TcpClient::Core::Stop() {
  ConnId last = 0;
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = currentId_;
    if (phase_ == Phase::kConnecting) {
      phase_ = Phase::kClosing;
      stopped = true;
      asio::post(pool_.context(0), [socket = connecting_] {
        std::error_code ignored;
        socket->close(ignored);  // the connect ends aborted
      });
    } else if (phase_ == Phase::kOpen) {
      phase_ = Phase::kClosing;
      stopped = true;
      conn_->Close();
    }
  }
  // Inside an event the final event can only come after it returns.
  if (!InLoop()) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finishedId_ >= last; });
  }
  return stopped;
}

void TcpClient::Core::MarkFinished(ConnId id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishedId_ = std::max(finishedId_, id);
  }
  changed_.notify_all();
}

bool TcpClient::Core::Send(OutBlock data) {
  TcpConnectionPtr conn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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

bool TcpClient::Core::OnConnectionOpen(const TcpConnectionPtr& conn) {
  bool accepted = !Detached() && listener_->OnConnect(conn->id()) != HR_ERROR;
  if (accepted) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      openedId_ = std::max(openedId_, conn->id());
    }
    changed_.notify_all();
  }
  return accepted;
}

HandleResult TcpClient::Core::OnConnectionReceive(const TcpConnectionPtr& conn, const uint8_t* data,
                                                  size_t length) {
  if (Detached()) return HR_ERROR;
  return listener_->OnReceive(conn->id(), data, length);
}

void TcpClient::Core::OnConnectionSend(const TcpConnectionPtr& conn, const uint8_t* data, size_t length) {
  if (Detached()) return;
  listener_->OnSend(conn->id(), data, length);
}

void TcpClient::Core::OnConnectionClose(const TcpConnectionPtr& conn, SocketOperation operation, int errorCode,
                                        bool wasOpen) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (conn_ == conn) {
      conn_.reset();
      phase_ = Phase::kIdle;
      localAddress_.clear();
      localPort_ = 0;
    }
    if (errorCode != 0) lastError_ = errorCode;
  }
  if (wasOpen && !Detached()) {
    if (operation == SocketOperation::kClose && errorCode == 0) {
      listener_->OnClose(conn->id());
    } else {
      listener_->OnError(conn->id(), operation, errorCode);
    }
  }
  MarkFinished(conn->id());
}

ConnId TcpClient::Core::GetConnectionId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentId_;
}

bool TcpClient::Core::IsConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phase_ == Phase::kOpen;
}

bool TcpClient::Core::GetLocalAddress(std::string* address, uint16_t* port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != Phase::kOpen) return false;
  *address = localAddress_;
  *port = localPort_;
  return true;
}

int TcpClient::Core::GetLastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void TcpClient::Core::SetLastError(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  return core_->Send(OutBlock(std::vector<uint8_t>(data, data + length)));
}

bool TcpClient::Send(std::vector<uint8_t>&& data) {
  if (data.empty()) {
    core_->SetLastError(EINVAL);
    return false;
  }
  return core_->Send(OutBlock(std::move(data)));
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
