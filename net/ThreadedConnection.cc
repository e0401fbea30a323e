#include "net/ThreadedConnection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <utility>

#include "net/SocketAddress.h"

namespace vantu {

// Why a thread per connection: a terminal's request and its answer cost one
// wake-up of one thread and three system calls (wait, read, write). An event
// loop shared by many connections adds its readiness queue's locking,
// wake-ups across the cores and a read that finds nothing to every request;
// on a loaded two-core machine that cost a good part of the round trips and
// made their rate swing from run to run (bench/host/HostBench.cc measures
// the identification round trips against a minimal server of this kind). A
// blocking read alone would save the wait, but nothing could then wake the
// thread for work handed over from other threads: hence poll() on the
// stream and on a wake-up descriptor.

ThreadedConnection::ThreadedConnection(ConnId id, std::unique_ptr<ByteStream> stream, std::string remoteAddress,
                                       uint16_t remotePort, std::weak_ptr<ConnectionHandler> handler,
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
      stream_(std::move(stream)),
      lastActivity_(createdAt_) {}

ThreadedConnection::~ThreadedConnection() = default;

bool ThreadedConnection::Start() {
  if (wake_.valid()) {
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
  stream_->Close();
  return false;
}

bool ThreadedConnection::GetLocalAddress(std::string* address, uint16_t* port) const {
  SocketAddress local;
  if (!established_ || finished_ || !SocketAddress::LocalOf(stream_->fd(), &local)) return false;
  *address = local.text();
  *port = local.port();
  return true;
}

bool ThreadedConnection::Send(SendBlock bytes) {
  if (!open_.load() || bytes.empty()) return false;
  if (OnOwnThread()) {
    // Inside one of this connection's events: written at once, behind what
    // other threads sent before; a failure ends the connection after the
    // event.
    std::vector<SendBlock> earlier;
    {
      MutexLock lock(&mutex_);
      earlier.swap(inbox_.sends);
    }
    earlier.push_back(std::move(bytes));
    for (SendBlock& block : earlier) {
      if (int error = Enqueue(std::move(block))) {
        Abort(SocketOperation::kSend, error);
        break;
      }
    }
    return true;
  }
  MutexLock lock(&mutex_);
  inbox_.sends.push_back(std::move(bytes));
  WakeLocked();
  return true;
}

void ThreadedConnection::Close() { Abort(SocketOperation::kClose, 0); }

void ThreadedConnection::Abort(SocketOperation operation, int errorCode) {
  open_.store(false);
  MutexLock lock(&mutex_);
  if (!inbox_.end) inbox_.end.emplace(operation, errorCode);
  WakeLocked();
}

// Both go through the inbox, also on the connection's own thread, so that a
// pause and a resume from different threads take effect in the order given.
void ThreadedConnection::PauseReceive() {
  MutexLock lock(&mutex_);
  inbox_.paused = true;
  WakeLocked();
}

void ThreadedConnection::ResumeReceive() {
  MutexLock lock(&mutex_);
  inbox_.paused = false;
  WakeLocked();
}

void ThreadedConnection::WakeLocked() {
  posted_.store(true);
  // The connection's own thread looks at the inbox before it waits again.
  if (inbox_.wakeSent || OnOwnThread()) return;
  inbox_.wakeSent = true;
  wake_.Signal();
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
  if (handler_) {
    TryEstablish();
  } else {
    Finish(SocketOperation::kClose, 0);
  }
  while (!finished_) ServeOnce();
  handler_.reset();
  current_ = nullptr;
}

void ThreadedConnection::TryEstablish() {
  short events = 0;
  int error = stream_->Establish(&events);
  if (error == EAGAIN) {
    establishEvents_ = events;
    return;
  }
  if (error != 0) {
    Finish(SocketOperation::kConnect, error);
    return;
  }
  established_ = true;
  NoteActivity();
  // Bytes queued meanwhile go first; they are reported once the open has.
  if (int failed = WriteQueued()) {
    Finish(SocketOperation::kSend, failed);
    return;
  }
  Open();
}

void ThreadedConnection::Open() {
  if (!handler_->OnConnectionOpen(shared_from_this())) {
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
  const short events = StreamEvents(reading);
  // A stream that is neither read nor written is left out, so that a peer's
  // hang-up cannot wake this thread until it reads again.
  pollfd wait[2] = {{events != 0 ? stream_->fd() : -1, events, 0}, {wake_.fd(), POLLIN, 0}};
  const bool buffered = reading && stream_->HasBuffered();
  int ready = ::poll(wait, 2, buffered ? 0 : PollTimeout());
  if (ready < 0) {
    if (errno != EINTR) Finish(SocketOperation::kReceive, errno);
    return;
  }
  if (wait[1].revents & POLLIN) {
    // Cleared before the inbox is taken: a wake-up signalled after the take
    // stays for the next wait.
    wake_.Clear();
    TakeInbox();
    if (finished_) return;
  }
  const short streamEvents = wait[0].revents;
  const short failed = POLLERR | POLLHUP;
  if (!established_) {
    if (streamEvents != 0) TryEstablish();
  } else {
    if (writing_ && (streamEvents & (stream_->WriteEvents() | failed))) {
      writing_ = false;
      if (int error = WriteQueued()) {
        Finish(SocketOperation::kSend, error);
        return;
      }
      ReportSent();
      if (finished_) return;
    }
    // The inbox may have paused reading meanwhile: what arrived then waits.
    if (reading && (buffered || (streamEvents & (stream_->ReadEvents() | failed))) && ReadWanted()) ReadAvailable();
  }
  if (finished_) return;
  // Looked at after every wake-up, not only after a quiet wait: a peer that
  // keeps sending without ever being confirmed must not keep its place.
  if ((AwaitingConfirmation() && Clock::now() - createdAt_ >= confirmTimeout_) ||
      (ready == 0 && limits_.idleTimeout.count() > 0 && Clock::now() - lastActivity_ >= limits_.idleTimeout)) {
    Finish(SocketOperation::kReceive, ETIMEDOUT);
  }
}

short ThreadedConnection::StreamEvents(bool reading) const {
  if (!established_) return establishEvents_;
  return static_cast<short>((reading ? stream_->ReadEvents() : 0) | (writing_ ? stream_->WriteEvents() : 0));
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
  return opened_ && !finished_ && !pausedByOwner_ && open_.load() &&
         sendQueue_.queuedBytes() <= limits_.maxQueuedOutput;
}

void ThreadedConnection::ReadAvailable() {
  ssize_t length = stream_->Read(readBuffer_.data(), readBuffer_.size());
  if (length == 0) {
    Finish(SocketOperation::kClose, 0);
    return;
  }
  if (length < 0) {
    const int error = static_cast<int>(-length);
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) Finish(SocketOperation::kReceive, error);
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
    MutexLock lock(&mutex_);
    posted_.store(false);
    taken = std::move(inbox_);
    inbox_ = Inbox();
  }
  for (SendBlock& block : taken.sends) {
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

int ThreadedConnection::Enqueue(SendBlock bytes) {
  if (finished_) return 0;
  sendQueue_.Push(std::move(bytes));
  return writing_ || !established_ ? 0 : WriteQueued();
}

int ThreadedConnection::WriteQueued() {
  bool progressed = false;
  int result = sendQueue_.WriteQueued([this](const uint8_t* data, size_t size) { return stream_->Write(data, size); },
                                      &progressed);
  if (progressed) NoteActivity();
  if (result != EAGAIN) return result;
  // The stream takes no more for now: go on once it can.
  writing_ = true;
  return 0;
}

void ThreadedConnection::ReportSent() {
  // Before OnConnectionOpen has accepted the connection nothing is
  // reported: its own end reports what was written meanwhile.
  if (!opened_ || !sendQueue_.HasWritten()) return;
  while (sendQueue_.HasWritten() && !finished_) {
    // Taken off the queue first: the event may send more.
    SendBlock block = sendQueue_.TakeWritten();
    handler_->OnConnectionSend(shared_from_this(), block.data(), block.size());
  }
}

void ThreadedConnection::Finish(SocketOperation operation, int errorCode) {
  if (finished_) return;
  open_.store(false);
  ReportSent();  // bytes already handed to the system are reported before the end
  finished_ = true;
  stream_->Close();
  sendQueue_.Clear();
  if (handler_) handler_->OnConnectionClose(shared_from_this(), operation, errorCode, opened_);
}

}  // namespace vantu
