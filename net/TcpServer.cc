#include "net/TcpServer.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "net/Acceptor.h"
#include "net/SocketAddress.h"
#include "net/SocketStream.h"
#include "net/ThreadTally.h"
#include "net/ThreadedConnection.h"
#include "platform/Mutex.h"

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

class TcpServer::Core final : public ConnectionHandler, public std::enable_shared_from_this<TcpServer::Core> {
 public:
  Core(TcpServerListener* listener, const TcpServerLimits& limits)
      : listener_(listener), limits_(limits), threads_(std::make_shared<ThreadTally>()) {}

  bool Start(const std::string& bindAddress, uint16_t port) EXCLUDES(controlMutex_, mutex_);
  bool Stop() EXCLUDES(controlMutex_, mutex_);
  // The owner's end: Stop, or Detach inside one of the server's own events.
  void Shutdown();
  bool Send(ConnId conn, SendBlock data) EXCLUDES(mutex_);
  bool Disconnect(ConnId conn) EXCLUDES(mutex_);
  bool Confirm(ConnId conn) EXCLUDES(mutex_);
  bool PauseReceive(ConnId conn, bool pause) EXCLUDES(mutex_);
  bool GetListenAddress(std::string* address, uint16_t* port) const EXCLUDES(mutex_);
  bool GetRemoteAddress(ConnId conn, std::string* address, uint16_t* port) const EXCLUDES(mutex_);
  bool HasStarted() const EXCLUDES(mutex_);
  size_t GetConnectionCount() const EXCLUDES(mutex_);
  int GetLastError() const EXCLUDES(mutex_);
  std::string GetLastErrorDesc() const EXCLUDES(mutex_);
  void SetLastError(int code) EXCLUDES(mutex_);

  // ConnectionHandler: run on the connection's thread.
  bool OnConnectionOpen(const ThreadedConnectionPtr& conn) override;
  HandleResult OnConnectionReceive(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) override;
  void OnConnectionSend(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) override;
  void OnConnectionClose(const ThreadedConnectionPtr& conn, SocketOperation operation, int errorCode,
                         bool wasOpen) override EXCLUDES(mutex_);

 private:
  enum class State { kStopped, kStarting, kRunning, kStopping };

  // One connection of the table, and whether it still counts against the
  // limits (its socket is open and it has not given way).
  struct Entry {
    ThreadedConnectionPtr conn;
    bool counted = true;
  };

  // Whether the calling thread is inside a listener event: a connection's
  // thread, or OnPrepareListen / OnShutdown on the thread that holds
  // controlMutex_.
  bool InOwnEvent() const;
  // Whether Start or Stop may run on this thread now: not inside an event.
  bool MayControl();
  // The owner goes from inside one of the server's own events (see
  // ~TcpServer): no listener event from here on, everything closed, the
  // other connections' threads waited for.
  void Detach() EXCLUDES(mutex_);
  // Stops accepting, closes every connection and waits for the accepting
  // thread and every connection's thread but the calling one. False
  // (nothing done) when the server was not running.
  bool CloseEverything() EXCLUDES(mutex_);
  bool Detached() const { return detached_.load(std::memory_order_relaxed); }
  bool FailStart(int error) EXCLUDES(mutex_);
  ThreadedConnectionPtr Find(ConnId conn) const EXCLUDES(mutex_);
  // Run on the accepting thread.
  void HandleAccept(int socket, const SocketAddress& peer) EXCLUDES(mutex_);
  // Whether the limits admit one more connection from `address`; when an
  // unconfirmed connection gives way for it, that one leaves the limits and
  // is put in `givesWay` for the caller to close.
  bool AdmitLocked(const std::string& address, ThreadedConnectionPtr* givesWay) REQUIRES(mutex_);
  // `entry` no longer counts against the limits.
  void UncountLocked(ConnId id, Entry* entry) REQUIRES(mutex_);

  // Constant after construction.
  TcpServerListener* const listener_;
  const TcpServerLimits limits_;

  // The threads of the connections, each of which serves one connection.
  const std::shared_ptr<ThreadTally> threads_;

  // Serialises Start and Stop; controlThread_ is the thread inside them.
  Mutex controlMutex_ ACQUIRED_BEFORE(mutex_);
  std::atomic<std::thread::id> controlThread_{};

  // Set once, when the owner went from inside an event: the listener may be
  // gone.
  std::atomic<bool> detached_{false};

  // The connection table and the server's state.
  mutable Mutex mutex_;
  State state_ GUARDED_BY(mutex_) = State::kStopped;
  std::map<ConnId, Entry> connections_ GUARDED_BY(mutex_);
  // Connections counted against the limits: accepted, socket not yet closed.
  size_t admitted_ GUARDED_BY(mutex_) = 0;
  std::map<std::string, size_t> perAddress_ GUARDED_BY(mutex_);  // admitted_ by peer address
  // Counted connections not confirmed yet, with unconfirmedGiveWay only;
  // IDs grow with each accept, so the first has waited longest.
  std::set<ConnId> unconfirmed_ GUARDED_BY(mutex_);
  ConnId nextId_ GUARDED_BY(mutex_) = 1;
  std::string listenAddress_ GUARDED_BY(mutex_);
  uint16_t listenPort_ GUARDED_BY(mutex_) = 0;
  int lastError_ GUARDED_BY(mutex_) = 0;

  // The listening socket and its thread: used by Start and Stop (or Detach),
  // and by the accepting thread between them. Declared last, so that its
  // thread has ended before anything it reaches goes.
  Acceptor acceptor_;
};

bool TcpServer::Core::InOwnEvent() const {
  // The accepting thread runs no listener event, so it needs no check.
  return threads_->InCountedThread() || controlThread_.load() == std::this_thread::get_id();
}

bool TcpServer::Core::MayControl() {
  if (InOwnEvent()) {
    SetLastError(EDEADLK);
    return false;
  }
  return true;
}

void TcpServer::Core::Shutdown() {
  if (InOwnEvent()) {
    Detach();
  } else {
    Stop();
  }
}

void TcpServer::Core::Detach() {
  detached_.store(true);
  // Starting (inside OnPrepareListen): Start gives up once that returns.
  // Stopping or stopped (inside OnShutdown): Stop has done the rest.
  CloseEverything();
}

bool TcpServer::Core::CloseEverything() {
  std::vector<ThreadedConnectionPtr> open;
  {
    MutexLock lock(&mutex_);
    if (state_ != State::kRunning) return false;
    // From here on no accepted connection enters the table, so the
    // snapshot holds every connection that can still deliver events.
    state_ = State::kStopping;
    for (const auto& entry : connections_) open.push_back(entry.second.conn);
  }
  // The accepting thread ends first, so that no connection starts after
  // it; then every connection's thread, once its final event has run. A
  // connection's own thread (the owner went inside its event) is not waited
  // for: it ends once that event has returned, and releases this core then
  // (it holds it for its life).
  acceptor_.Stop();
  for (const ThreadedConnectionPtr& conn : open) conn->Close();
  open.clear();
  threads_->WaitForOthers();
  MutexLock lock(&mutex_);
  connections_.clear();  // a connection still ending then finds nothing to count
  admitted_ = 0;
  perAddress_.clear();
  unconfirmed_.clear();
  state_ = State::kStopped;
  listenAddress_.clear();
  listenPort_ = 0;
  return true;
}

bool TcpServer::Core::Start(const std::string& bindAddress, uint16_t port) {
  if (!MayControl()) return false;
  MutexLock control(&controlMutex_);
  ControlScope scope(&controlThread_);
  {
    MutexLock lock(&mutex_);
    if (state_ != State::kStopped) {
      lastError_ = EALREADY;
      return false;
    }
  }
  SocketAddress address;
  if (!SocketAddress::Parse(bindAddress, port, &address)) return FailStart(EINVAL);
  if (int error = acceptor_.Bind(address)) return FailStart(error);
  const SocketAddress bound = acceptor_.bound();
  {
    MutexLock lock(&mutex_);
    state_ = State::kStarting;
    listenAddress_ = bound.text();
    listenPort_ = bound.port();
  }
  if (listener_->OnPrepareListen(bound.text(), bound.port()) == HR_ERROR || Detached()) {
    return FailStart(ECANCELED);
  }
  {
    MutexLock lock(&mutex_);
    state_ = State::kRunning;  // before the first accept, which looks at it
  }
  // The accepting thread ends with the server: Stop (or Detach) joins it
  // before the core can go.
  int error = acceptor_.Start([this](int socket, const SocketAddress& peer) { HandleAccept(socket, peer); },
                              [this](int failed) { SetLastError(failed); });
  if (error != 0) return FailStart(error);
  return true;
}

bool TcpServer::Core::FailStart(int error) {
  acceptor_.Stop();
  MutexLock lock(&mutex_);
  state_ = State::kStopped;
  listenAddress_.clear();
  listenPort_ = 0;
  lastError_ = error;
  return false;
}

bool TcpServer::Core::Stop() {
  if (!MayControl()) return false;
  MutexLock control(&controlMutex_);
  ControlScope scope(&controlThread_);
  // Not inside an event: every connection's thread is waited for.
  if (!CloseEverything()) return false;
  listener_->OnShutdown();
  return true;
}

void TcpServer::Core::HandleAccept(int socket, const SocketAddress& peer) {
  // Owns the socket from here on: one refused closes with it, unannounced.
  auto stream = std::make_unique<SocketStream>(socket);
  ThreadedConnectionPtr givesWay;
  {
    MutexLock lock(&mutex_);
    if (state_ != State::kRunning) return;  // stopping
    std::string address = peer.text();
    if (!AdmitLocked(address, &givesWay)) return;  // over a limit
    ConnId id = nextId_++;
    auto conn = std::make_shared<ThreadedConnection>(id, std::move(stream), address, peer.port(), weak_from_this(),
                                                     limits_.connection, threads_, limits_.confirmTimeout);
    // Started under the lock, so that a Close taken from the table comes
    // after the open.
    if (conn->Start()) {
      ++admitted_;
      ++perAddress_[address];
      connections_.emplace(id, Entry{conn});
      if (limits_.unconfirmedGiveWay) unconfirmed_.insert(id);
    } else {
      lastError_ = EAGAIN;  // no thread for it: closed unannounced
    }
  }
  // Out of the limits already; its thread delivers its final event.
  if (givesWay) givesWay->Abort(SocketOperation::kClose, ECONNABORTED);
}

bool TcpServer::Core::AdmitLocked(const std::string& address, ThreadedConnectionPtr* givesWay) {
  if (limits_.maxConnectionsPerAddress != 0) {
    auto found = perAddress_.find(address);
    if (found != perAddress_.end() && found->second >= limits_.maxConnectionsPerAddress) return false;
  }
  if (limits_.maxConnections == 0 || admitted_ < limits_.maxConnections) return true;
  if (unconfirmed_.empty()) return false;
  const ConnId oldest = *unconfirmed_.begin();
  auto found = connections_.find(oldest);
  if (found == connections_.end()) {  // cannot happen: the set follows the table
    unconfirmed_.erase(oldest);
    return false;
  }
  UncountLocked(oldest, &found->second);
  *givesWay = found->second.conn;
  return true;
}

void TcpServer::Core::UncountLocked(ConnId id, Entry* entry) {
  if (!entry->counted) return;
  entry->counted = false;
  --admitted_;
  auto found = perAddress_.find(entry->conn->remoteAddress());
  if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
  unconfirmed_.erase(id);
}

bool TcpServer::Core::OnConnectionOpen(const ThreadedConnectionPtr& conn) {
  if (Detached()) return false;
  return listener_->OnAccept(conn->id(), conn->remoteAddress(), conn->remotePort()) != HR_ERROR;
}

HandleResult TcpServer::Core::OnConnectionReceive(const ThreadedConnectionPtr& conn, const uint8_t* data,
                                                  size_t length) {
  if (Detached()) return HR_ERROR;
  return listener_->OnReceive(conn->id(), data, length);
}

void TcpServer::Core::OnConnectionSend(const ThreadedConnectionPtr& conn, const uint8_t* data, size_t length) {
  if (Detached()) return;
  listener_->OnSend(conn->id(), data, length);
}

void TcpServer::Core::OnConnectionClose(const ThreadedConnectionPtr& conn, SocketOperation operation, int errorCode,
                                        bool wasOpen) {
  {
    // The socket is closed already: the connection leaves the limits before
    // its final event, so that a peer that saw the close may connect again
    // at once. It stays in the table until its final event has returned.
    MutexLock lock(&mutex_);
    auto found = connections_.find(conn->id());
    if (found != connections_.end()) UncountLocked(found->first, &found->second);
  }
  if (wasOpen && !Detached()) {
    if (operation == SocketOperation::kClose && errorCode == 0) {
      listener_->OnClose(conn->id());
    } else {
      listener_->OnError(conn->id(), operation, errorCode);
    }
  }
  MutexLock lock(&mutex_);
  connections_.erase(conn->id());
}

ThreadedConnectionPtr TcpServer::Core::Find(ConnId conn) const {
  // Inside one of the connection's own events (an answer), its thread has it
  // at hand: no lookup under the table's lock, which every connection shares.
  ThreadedConnection* current = ThreadedConnection::Current();
  if (current != nullptr && current->id() == conn && current->threads() == threads_.get()) {
    return current->shared_from_this();
  }
  MutexLock lock(&mutex_);
  auto found = connections_.find(conn);
  return found == connections_.end() ? nullptr : found->second.conn;
}

bool TcpServer::Core::Send(ConnId conn, SendBlock data) {
  if (data.empty()) {
    SetLastError(EINVAL);
    return false;
  }
  ThreadedConnectionPtr connection = Find(conn);
  if (!connection || !connection->Send(std::move(data))) {
    SetLastError(ENOTCONN);
    return false;
  }
  return true;
}

bool TcpServer::Core::Disconnect(ConnId conn) {
  ThreadedConnectionPtr connection = Find(conn);
  if (!connection) {
    SetLastError(ENOTCONN);
    return false;
  }
  connection->Close();
  return true;
}

bool TcpServer::Core::Confirm(ConnId conn) {
  ThreadedConnectionPtr connection = Find(conn);
  if (!connection) {
    SetLastError(ENOTCONN);
    return false;
  }
  if (connection->confirmed()) return true;
  // Under the table's lock, so that a connection chosen to give way is never
  // one confirmed meanwhile.
  MutexLock lock(&mutex_);
  connection->Confirm();
  unconfirmed_.erase(conn);
  return true;
}

bool TcpServer::Core::PauseReceive(ConnId conn, bool pause) {
  ThreadedConnectionPtr connection = Find(conn);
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
  MutexLock lock(&mutex_);
  if (state_ == State::kStopped) return false;
  *address = listenAddress_;
  *port = listenPort_;
  return true;
}

bool TcpServer::Core::GetRemoteAddress(ConnId conn, std::string* address, uint16_t* port) const {
  ThreadedConnectionPtr connection = Find(conn);
  if (!connection) return false;
  *address = connection->remoteAddress();
  *port = connection->remotePort();
  return true;
}

bool TcpServer::Core::HasStarted() const {
  MutexLock lock(&mutex_);
  return state_ == State::kRunning;
}

size_t TcpServer::Core::GetConnectionCount() const {
  MutexLock lock(&mutex_);
  return connections_.size();
}

int TcpServer::Core::GetLastError() const {
  MutexLock lock(&mutex_);
  return lastError_;
}

std::string TcpServer::Core::GetLastErrorDesc() const {
  int code = GetLastError();
  return code == 0 ? std::string() : std::system_category().message(code);
}

void TcpServer::Core::SetLastError(int code) {
  MutexLock lock(&mutex_);
  lastError_ = code;
}

TcpServer::TcpServer(TcpServerListener* listener, const TcpServerLimits& limits)
    : core_(std::make_shared<Core>(listener, limits)) {}

TcpServer::~TcpServer() {
  // While core_ is still whole, so that the work Stop queues can reach it.
  core_->Shutdown();
}

// Start and Stop hold the core for the call: the server may be destroyed
// inside OnPrepareListen or OnShutdown, which they run.
bool TcpServer::Start(const std::string& bindAddress, uint16_t port) {
  std::shared_ptr<Core> core = core_;
  return core->Start(bindAddress, port);
}

bool TcpServer::Stop() {
  std::shared_ptr<Core> core = core_;
  return core->Stop();
}

bool TcpServer::Send(ConnId conn, const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) {
    core_->SetLastError(EINVAL);
    return false;
  }
  return core_->Send(conn, SendBlock(std::vector<uint8_t>(data, data + length)));
}

bool TcpServer::Send(ConnId conn, std::vector<uint8_t>&& data) { return core_->Send(conn, SendBlock(std::move(data))); }

bool TcpServer::Send(ConnId conn, SendBlock data) { return core_->Send(conn, std::move(data)); }

bool TcpServer::Disconnect(ConnId conn) { return core_->Disconnect(conn); }

bool TcpServer::Confirm(ConnId conn) { return core_->Confirm(conn); }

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
