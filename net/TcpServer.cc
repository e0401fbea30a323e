#include "net/TcpServer.h"

#include <asio/basic_socket_acceptor.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "net/IoLoopPool.h"
#include "platform/Timing.h"

namespace vantu {

namespace {

// Marks the calling thread as the one inside Start or Stop.
class ControlScope {
 public:
  explicit ControlScope(std::atomic<std::thread::id>* owner) : owner_(owner) {
    owner_->store(std::this_thread::get_id());
  }
  ~ControlScope() { owner_->store(std::thread::id()); }

 private:
  std::atomic<std::thread::id>* owner_;
};
}  // namespace

class TcpServer::Core final : public TcpConnectionHandler,
                              public std::enable_shared_from_this<TcpServer::Core> {
 public:
  Core(TcpServerListener* listener, size_t workerThreads, const TcpServerLimits& limits)
      : listener_(listener),
        limits_(limits),
        pool_(workerThreads),
        acceptor_(pool_.context(0)),
        retryTimer_(pool_.context(0)) {}

  bool Start(const std::string& bindAddress, uint16_t port);
  bool Stop();
  bool Send(ConnId conn, OutBlock data);
  bool Disconnect(ConnId conn);
  bool PauseReceive(ConnId conn, bool pause);
  bool GetListenAddress(std::string* address, uint16_t* port) const;
  bool GetRemoteAddress(ConnId conn, std::string* address, uint16_t* port) const;
  bool HasStarted() const;
  size_t GetConnectionCount() const;
  int GetLastError() const;
  std::string GetLastErrorDesc() const;
  void SetLastError(int code);

  // TcpConnectionHandler: run on the connection's loop.
  bool OnConnectionOpen(const TcpConnectionPtr& conn) override;
  HandleResult OnConnectionReceive(const TcpConnectionPtr& conn, const uint8_t* data,
                                   size_t length) override;
  void OnConnectionSend(const TcpConnectionPtr& conn, const uint8_t* data, size_t length) override;
  void OnConnectionClose(const TcpConnectionPtr& conn, SocketOperation operation, int errorCode,
                         bool wasOpen) override;

 private:
  enum class State { kStopped, kStarting, kRunning, kStopping };

  // Whether Start or Stop may run on this thread now: not inside a
  // listener event (a worker, or OnPrepareListen / OnShutdown on the
  // thread that holds controlMutex_).
  bool MayControl();
  bool FailStart(const std::error_code& error);
  TcpConnectionPtr Find(ConnId conn) const;
  // Run on the first loop, which accepts for all of them.
  void DoAccept();
  void HandleAccept(const std::error_code& error, TcpSocket socket);
  void CloseAcceptor();
  // Whether the limits admit one more connection from `address`. REQUIRES: mutex_ held.
  bool AdmitLocked(const std::string& address) const;

  // Constant after construction.
  TcpServerListener* const listener_;
  const TcpServerLimits limits_;

  // Declared first so that it is destroyed last: every Asio object below
  // belongs to one of its contexts.
  IoLoopPool pool_;

  // Used by Start and Stop while the workers are stopped, by the first loop
  // while they run.
  asio::basic_socket_acceptor<asio::ip::tcp, LoopExecutor> acceptor_;
  LoopTimer retryTimer_;
  size_t nextLoop_ = 0;  // the loop of the next accepted connection

  // Serialises Start and Stop; controlThread_ is the thread inside them.
  std::mutex controlMutex_;
  std::atomic<std::thread::id> controlThread_{};

  // The connection table and the server's state.
  mutable std::mutex mutex_;
  State state_ = State::kStopped;                   // guarded by mutex_
  std::map<ConnId, TcpConnectionPtr> connections_;  // guarded by mutex_
  std::map<std::string, size_t> perAddress_;        // open connections by peer address; guarded by mutex_
  ConnId nextId_ = 1;                               // guarded by mutex_
  std::string listenAddress_;                       // guarded by mutex_
  uint16_t listenPort_ = 0;                         // guarded by mutex_
  int lastError_ = 0;                               // guarded by mutex_
};

bool TcpServer::Core::MayControl() {
  if (pool_.InPoolThread() || controlThread_.load() == std::this_thread::get_id()) {
    SetLastError(EDEADLK);
    return false;
  }
  return true;
}

bool TcpServer::Core::Start(const std::string& bindAddress, uint16_t port) {
  if (!MayControl()) return false;
  std::lock_guard<std::mutex> control(controlMutex_);
  ControlScope scope(&controlThread_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kStopped) {
      lastError_ = EALREADY;
      return false;
    }
  }
  std::error_code error;
  asio::ip::address address = asio::ip::make_address(bindAddress, error);
  if (error) return FailStart(std::make_error_code(std::errc::invalid_argument));
  asio::ip::tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol(), error);
  if (error) return FailStart(error);
  // Lets a restarted server bind its port again while old connections of
  // the previous run linger in TIME_WAIT; a port that another socket listens
  // on still fails with EADDRINUSE.
  acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (error) return FailStart(error);
  asio::ip::tcp::endpoint bound = acceptor_.local_endpoint(error);
  if (error) return FailStart(error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kStarting;
    listenAddress_ = bound.address().to_string();
    listenPort_ = bound.port();
  }
  if (listener_->OnPrepareListen(bound.address().to_string(), bound.port()) == HR_ERROR) {
    return FailStart(std::make_error_code(std::errc::operation_canceled));
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return FailStart(error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kRunning;
  }
  pool_.Start();
  asio::post(pool_.context(0), [weak = weak_from_this()] {
    if (std::shared_ptr<Core> self = weak.lock()) self->DoAccept();
  });
  return true;
}

bool TcpServer::Core::FailStart(const std::error_code& error) {
  std::error_code ignored;
  acceptor_.close(ignored);
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kStopped;
  listenAddress_.clear();
  listenPort_ = 0;
  lastError_ = error.value();
  return false;
}

bool TcpServer::Core::Stop() {
  if (!MayControl()) return false;
  std::lock_guard<std::mutex> control(controlMutex_);
  ControlScope scope(&controlThread_);
  std::vector<TcpConnectionPtr> open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return false;
    // From here on no accepted connection enters the table, so the
    // snapshot holds every connection that can still deliver events.
    state_ = State::kStopping;
    for (const auto& entry : connections_) open.push_back(entry.second);
  }
  asio::post(pool_.context(0), [weak = weak_from_this()] {
    if (std::shared_ptr<Core> self = weak.lock()) self->CloseAcceptor();
  });
  for (const TcpConnectionPtr& conn : open) conn->Close();
  open.clear();
  // Returns when every close, final event and other event has run.
  pool_.Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.clear();
    perAddress_.clear();
    state_ = State::kStopped;
    listenAddress_.clear();
    listenPort_ = 0;
  }
  listener_->OnShutdown();
  return true;
}

void TcpServer::Core::CloseAcceptor() {
  std::error_code ignored;
  acceptor_.close(ignored);
  retryTimer_.cancel();
}

void TcpServer::Core::DoAccept() {
  if (!acceptor_.is_open()) return;
  // Connections go to the loops in turn; each stays on its loop for life.
  asio::io_context& loop = pool_.context(nextLoop_++ % pool_.size());
  acceptor_.async_accept(loop, [weak = weak_from_this()](const std::error_code& error, TcpSocket socket) {
    if (std::shared_ptr<Core> self = weak.lock()) self->HandleAccept(error, std::move(socket));
  });
}

void TcpServer::Core::HandleAccept(const std::error_code& error, TcpSocket socket) {
  if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (error == asio::error::connection_aborted) {
    DoAccept();
    return;
  }
  if (error) {
    SetLastError(error.value());
    retryTimer_.expires_after(timing::AcceptRetryDelay());
    retryTimer_.async_wait([weak = weak_from_this()](const std::error_code& waitError) {
      if (waitError) return;
      if (std::shared_ptr<Core> self = weak.lock()) self->DoAccept();
    });
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return;  // stopping: the socket closes here
    ConnId id = nextId_++;
    auto conn = std::make_shared<TcpConnection>(id, std::move(socket), weak_from_this(), limits_.connection);
    if (!AdmitLocked(conn->remoteAddress())) {
      DoAccept();
      return;  // over a limit: the socket closes here, unannounced
    }
    ++perAddress_[conn->remoteAddress()];
    connections_.emplace(id, conn);
    // Started under the lock, so that a Close taken from the table comes
    // after the open, or (posted from another thread while this one still
    // holds the open) before it, when the connection ends unannounced.
    conn->Start();
  }
  DoAccept();
}

bool TcpServer::Core::AdmitLocked(const std::string& address) const {
  if (limits_.maxConnections != 0 && connections_.size() >= limits_.maxConnections) return false;
  if (limits_.maxConnectionsPerAddress == 0) return true;
  auto found = perAddress_.find(address);
  return found == perAddress_.end() || found->second < limits_.maxConnectionsPerAddress;
}

bool TcpServer::Core::OnConnectionOpen(const TcpConnectionPtr& conn) {
  return listener_->OnAccept(conn->id(), conn->remoteAddress(), conn->remotePort()) != HR_ERROR;
}

HandleResult TcpServer::Core::OnConnectionReceive(const TcpConnectionPtr& conn, const uint8_t* data,
                                                  size_t length) {
  return listener_->OnReceive(conn->id(), data, length);
}

void TcpServer::Core::OnConnectionSend(const TcpConnectionPtr& conn, const uint8_t* data,
                                       size_t length) {
  listener_->OnSend(conn->id(), data, length);
}

void TcpServer::Core::OnConnectionClose(const TcpConnectionPtr& conn, SocketOperation operation,
                                        int errorCode, bool wasOpen) {
  if (wasOpen) {
    if (operation == SocketOperation::kClose && errorCode == 0) {
      listener_->OnClose(conn->id());
    } else {
      listener_->OnError(conn->id(), operation, errorCode);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (connections_.erase(conn->id()) == 0) return;
  auto found = perAddress_.find(conn->remoteAddress());
  if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
}

TcpConnectionPtr TcpServer::Core::Find(ConnId conn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = connections_.find(conn);
  return found == connections_.end() ? nullptr : found->second;
}

bool TcpServer::Core::Send(ConnId conn, OutBlock data) {
  if (data.size() == 0) {
    SetLastError(EINVAL);
    return false;
  }
  TcpConnectionPtr connection = Find(conn);
  if (!connection || !connection->Send(std::move(data))) {
    SetLastError(ENOTCONN);
    return false;
  }
  return true;
}

bool TcpServer::Core::Disconnect(ConnId conn) {
  TcpConnectionPtr connection = Find(conn);
  if (!connection) {
    SetLastError(ENOTCONN);
    return false;
  }
  connection->Close();
  return true;
}

bool TcpServer::Core::PauseReceive(ConnId conn, bool pause) {
  TcpConnectionPtr connection = Find(conn);
  if (!connection) {
    SetLastError(ENOTCONN);
    return false;
  }
  if (pause) {
    connection->PauseReceive();
  } else {
    connection->ResumeReceive();
  }
  return true;
}

bool TcpServer::Core::GetListenAddress(std::string* address, uint16_t* port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::kStopped) return false;
  *address = listenAddress_;
  *port = listenPort_;
  return true;
}

bool TcpServer::Core::GetRemoteAddress(ConnId conn, std::string* address, uint16_t* port) const {
  TcpConnectionPtr connection = Find(conn);
  if (!connection) return false;
  *address = connection->remoteAddress();
  *port = connection->remotePort();
  return true;
}

bool TcpServer::Core::HasStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::kRunning;
}

size_t TcpServer::Core::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

int TcpServer::Core::GetLastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

std::string TcpServer::Core::GetLastErrorDesc() const {
  int code = GetLastError();
  return code == 0 ? std::string() : std::system_category().message(code);
}

void TcpServer::Core::SetLastError(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastError_ = code;
}

TcpServer::TcpServer(TcpServerListener* listener, size_t workerThreads, const TcpServerLimits& limits)
    : core_(std::make_shared<Core>(listener, workerThreads, limits)) {}

TcpServer::~TcpServer() {
  // While core_ is still whole, so that the work Stop queues can reach it.
  core_->Stop();
}

bool TcpServer::Start(const std::string& bindAddress, uint16_t port) {
  return core_->Start(bindAddress, port);
}

bool TcpServer::Stop() { return core_->Stop(); }

bool TcpServer::Send(ConnId conn, const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) {
    core_->SetLastError(EINVAL);
    return false;
  }
  return core_->Send(conn, OutBlock(std::vector<uint8_t>(data, data + length)));
}

bool TcpServer::Send(ConnId conn, std::vector<uint8_t>&& data) { return core_->Send(conn, OutBlock(std::move(data))); }

bool TcpServer::Send(ConnId conn, SendBytes data) {
  if (!data) {
    core_->SetLastError(EINVAL);
    return false;
  }
  return core_->Send(conn, OutBlock(std::move(data)));
}

bool TcpServer::Disconnect(ConnId conn) { return core_->Disconnect(conn); }

bool TcpServer::PauseReceive(ConnId conn) { return core_->PauseReceive(conn, true); }

bool TcpServer::ResumeReceive(ConnId conn) { return core_->PauseReceive(conn, false); }

bool TcpServer::GetListenAddress(std::string* address, uint16_t* port) const {
  return core_->GetListenAddress(address, port);
}

bool TcpServer::GetRemoteAddress(ConnId conn, std::string* address, uint16_t* port) const {
  return core_->GetRemoteAddress(conn, address, port);
}

bool TcpServer::HasStarted() const { return core_->HasStarted(); }

size_t TcpServer::GetConnectionCount() const { return core_->GetConnectionCount(); }

int TcpServer::GetLastError() const { return core_->GetLastError(); }

std::string TcpServer::GetLastErrorDesc() const { return core_->GetLastErrorDesc(); }

}  // namespace vantu
