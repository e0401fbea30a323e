#include "net/ThreadedConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

namespace vantu {

ThreadedConnection::ThreadedConnection(ConnId id, int socket, std::string remoteAddress, uint16_t remotePort,
                                       std::weak_ptr<ThreadedConnectionHandler> handler,
                                       const ConnectionLimits& limits, std::shared_ptr<ThreadTally> threads,
                                       std::chrono::milliseconds confirmTimeout)
    : id_(id),
      remoteAddress_(std::move(remoteAddress)),
      remotePort_(remotePort),
      weakHandler_(std::move(handler)),
      limits_(limits),
      threads_(std::move(threads)),
      confirmTimeout_(confirmTimeout),
      createdAt_(Clock::now()),
      socket_(socket),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ThreadedConnection::~ThreadedConnection() {
  if (socket_ >= 0) ::close(socket_);
  if (wake_ >= 0) ::close(wake_);
}

bool ThreadedConnection::Start() {
  if (wake_ >= 0) {
    threads_->Add();
    try {
      std::thread([self = shared_from_this()]() mutable {
        std::shared_ptr<ThreadTally> threads = self->threads_;
        threads->Enter();
        self->Run();
        self.reset();  // the connection may end here, before its owner's wait returns
        threads->Leave();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      threads_->Leave();
    }
  }
  open_.store(false);
  ::close(socket_);
  socket_ = -1;
  return false;
}

bool ThreadedConnection::Send(OutBlock bytes) {
  if (!open_.load() || bytes.size() == 0) return false;
  if (OnOwnThread()) {
    // Inside one of this connection's events: written at once; a failure
    // ends the connection after the event.
    if (int error = Enqueue(std::move(bytes))) Abort(SocketOperation::kSend, error);
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.sends.push_back(std::move(bytes));
  WakeLocked();
  return true;
}

void ThreadedConnection::Close() { Abort(SocketOperation::kClose, 0); }

void ThreadedConnection::Abort(SocketOperation operation, int errorCode) {
  open_.store(false);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inbox_.end) inbox_.end.emplace(operation, errorCode);
  WakeLocked();
}

// Both go through the inbox, also on the connection's own thread, so that a
// pause and a resume from different threads take effect in the order given.
void ThreadedConnection::PauseReceive() {
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.paused = true;
  WakeLocked();
}

void ThreadedConnection::ResumeReceive() {
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.paused = false;
  WakeLocked();
}

void ThreadedConnection::WakeLocked() {
  posted_.store(true);
  // The connection's own thread looks at the inbox before it waits again.
  if (inbox_.wakeSent || OnOwnThread()) return;
  inbox_.wakeSent = true;
  uint64_t one = 1;
  // Cannot fail short of a counter at its maximum, which an unread wake-up
  // would need billions of writes to reach.
  (void)!::write(wake_, &one, sizeof one);
}

void ThreadedConnection::Run() {
  current_ = this;
  // Held for the thread's life rather than taken for each event: every
  // connection shares the handler's reference count, and taking it on each
  // request would pass its cache line between the cores every time. The
  // owner waits for this thread before it goes, so this keeps nothing alive
  // past its end.
  handler_ = weakHandler_.lock();
  readBuffer_.resize(kReadChunk);
  Open();
  while (!finished_) ServeOnce();
  handler_.reset();
  current_ = nullptr;
}

void ThreadedConnection::Open() {
  if (!handler_ || !handler_->OnConnectionOpen(shared_from_this())) {
    Finish(SocketOperation::kClose, 0);
    return;
  }
  opened_ = true;
  NoteActivity();
  ReportSent();
}

void ThreadedConnection::ServeOnce() {
  if (posted_.load()) {
    TakeInbox();
    if (finished_) return;
  }
  const bool reading = ReadWanted();
  const short events = static_cast<short>((reading ? POLLIN : 0) | (writing_ ? POLLOUT : 0));
  // A socket that is neither read nor written is left out, so that a peer's
  // hang-up cannot wake this thread until it reads again.
  pollfd wait[2] = {{events != 0 ? socket_ : -1, events, 0}, {wake_, POLLIN, 0}};
  int ready = ::poll(wait, 2, PollTimeout());
  if (ready < 0) {
    if (errno != EINTR) Finish(SocketOperation::kReceive, errno);
    return;
  }
  if (wait[1].revents & POLLIN) {
    // Emptied before the inbox is taken: a wake-up written after the take
    // stays for the next wait.
    uint64_t count;
    (void)!::read(wake_, &count, sizeof count);
    TakeInbox();
    if (finished_) return;
  }
  const short socketEvents = wait[0].revents;
  if (writing_ && (socketEvents & (POLLOUT | POLLERR | POLLHUP))) {
    writing_ = false;
    if (int error = WriteQueued()) {
      Finish(SocketOperation::kSend, error);
      return;
    }
    ReportSent();
    if (finished_) return;
  }
  // The inbox may have paused reading meanwhile: what arrived then waits.
  if (reading && (socketEvents & (POLLIN | POLLERR | POLLHUP)) && ReadWanted()) ReadAvailable();
  if (finished_) return;
  // Looked at after every wake-up, not only after a quiet wait: a peer that
  // keeps sending without ever being confirmed must not keep its place.
  if ((AwaitingConfirmation() && Clock::now() - createdAt_ >= confirmTimeout_) ||
      (ready == 0 && limits_.idleTimeout.count() > 0 && Clock::now() - lastActivity_ >= limits_.idleTimeout)) {
    Finish(SocketOperation::kReceive, ETIMEDOUT);
  }
}

int ThreadedConnection::PollTimeout() const {
  const bool idleLimit = limits_.idleTimeout.count() > 0;
  const bool confirmLimit = AwaitingConfirmation();
  if (!idleLimit && !confirmLimit) return -1;
  Clock::time_point deadline = Clock::time_point::max();
  if (idleLimit) deadline = lastActivity_ + limits_.idleTimeout;
  if (confirmLimit) deadline = std::min(deadline, createdAt_ + confirmTimeout_);
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up, so that a wait that times out has reached the limit.
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

bool ThreadedConnection::ReadWanted() const {
  // A connection being closed reads no more: its final event is on the way.
  return opened_ && !finished_ && !pausedByOwner_ && open_.load() && sendQueue_.queuedBytes() <= limits_.maxQueuedOutput;
}

void ThreadedConnection::ReadAvailable() {
  ssize_t length = ::recv(socket_, readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
  if (length == 0) {
    Finish(SocketOperation::kClose, 0);
    return;
  }
  if (length < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Finish(SocketOperation::kReceive, errno);
    return;
  }
  NoteActivity();
  HandleResult result =
      handler_->OnConnectionReceive(shared_from_this(), readBuffer_.data(), static_cast<size_t>(length));
  if (result == HR_ERROR) {
    Finish(SocketOperation::kReceive, ECANCELED);
    return;
  }
  ReportSent();  // what the event sent, in the order it was sent
}

void ThreadedConnection::TakeInbox() {
  Inbox taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.store(false);
    taken = std::move(inbox_);
    inbox_ = Inbox();
  }
  for (OutBlock& block : taken.sends) {
    if (int error = Enqueue(std::move(block))) {
      Finish(SocketOperation::kSend, error);
      return;
    }
  }
  ReportSent();
  if (finished_) return;
  if (taken.paused) pausedByOwner_ = *taken.paused;
  if (taken.end) Finish(taken.end->first, taken.end->second);
}

void ThreadedConnection::NoteActivity() {
  if (limits_.idleTimeout.count() > 0) lastActivity_ = Clock::now();
}

int ThreadedConnection::Enqueue(OutBlock bytes) {
  if (finished_) return 0;
  sendQueue_.Push(std::move(bytes));
  return writing_ ? 0 : WriteQueued();
}

int ThreadedConnection::WriteQueued() {
  bool progressed = false;
  int result = sendQueue_.WriteQueued(
      [this](const uint8_t* data, size_t size) -> ssize_t {
        ssize_t sent = ::send(socket_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        return sent < 0 ? -errno : sent;
      },
      &progressed);
  if (progressed) NoteActivity();
  if (result != EAGAIN) return result;
  // The socket's buffer is full: go on once it drains.
  writing_ = true;
  return 0;
}

void ThreadedConnection::ReportSent() {
  // Before OnConnectionOpen has accepted the connection nothing is
  // reported: its own end reports what was written meanwhile.
  if (!opened_ || !sendQueue_.HasWritten()) return;
  while (sendQueue_.HasWritten() && !finished_) {
    // Taken off the queue first: the event may send more.
    OutBlock block = sendQueue_.TakeWritten();
    handler_->OnConnectionSend(shared_from_this(), block.data(), block.size());
  }
}

void ThreadedConnection::Finish(SocketOperation operation, int errorCode) {
  if (finished_) return;
  open_.store(false);
  ReportSent();  // bytes already handed to the system are reported before the end
  finished_ = true;
  ::shutdown(socket_, SHUT_RDWR);
  ::close(socket_);
  socket_ = -1;
  sendQueue_.Clear();
  if (handler_) {
    handler_->OnConnectionClose(shared_from_this(), operation, errorCode, opened_);
  }
}

}  // namespace vantu
