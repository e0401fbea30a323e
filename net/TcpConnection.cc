#include "net/TcpConnection.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <utility>

namespace vantu {

TcpConnection::TcpConnection(ConnId id, TcpSocket socket, std::weak_ptr<TcpConnectionHandler> handler,
                             const ConnectionLimits& limits)
    : id_(id),
      handler_(std::move(handler)),
      limits_(limits),
      loop_(socket.get_executor()),
      socket_(std::move(socket)),
      idleTimer_(loop_),
      readBuffer_(kReadChunk) {
  std::error_code error;
  asio::ip::tcp::endpoint peer = socket_.remote_endpoint(error);
  if (!error) {
    remoteAddress_ = peer.address().to_string();
    remotePort_ = peer.port();
  }
  // Writes are tried at once and must never block the loop.
  socket_.non_blocking(true, error);
}

void TcpConnection::Start() {
  asio::post(loop_, [self = shared_from_this()] { self->DoOpen(); });
}

bool TcpConnection::Send(OutBlock bytes) {
  if (!open_.load() || bytes.size() == 0) return false;
  if (!InLoop()) {
    asio::post(loop_, [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
      if (int error = self->Enqueue(std::move(bytes))) {
        self->Finish(SocketOperation::kSend, error);
        return;
      }
      self->ReportSent();
    });
    return true;
  }
  // On the loop thread the caller may be inside an event (of this
  // connection or another), so nothing is delivered from here: a failure
  // ends the connection through the loop, and the report of bytes written
  // now comes when this connection's event returns, or from the loop.
  if (int error = Enqueue(std::move(bytes))) {
    Abort(SocketOperation::kSend, error);
  } else if (sendQueue_.HasWritten() && !inEvent_ && !reportPosted_) {
    reportPosted_ = true;
    asio::post(loop_, [self = shared_from_this()] {
      self->reportPosted_ = false;
      self->ReportSent();
    });
  }
  return true;
}

void TcpConnection::PauseReceive() {
  if (InLoop()) {
    pausedByOwner_ = true;
    return;
  }
  asio::post(loop_, [self = shared_from_this()] { self->pausedByOwner_ = true; });
}

void TcpConnection::ResumeReceive() {
  asio::post(loop_, [self = shared_from_this()] {
    self->pausedByOwner_ = false;
    self->MaybeRead();
  });
}

void TcpConnection::Close() { Abort(SocketOperation::kClose, 0); }

void TcpConnection::Abort(SocketOperation operation, int errorCode) {
  open_.store(false);
  asio::post(loop_, [self = shared_from_this(), operation, errorCode] { self->Finish(operation, errorCode); });
}

void TcpConnection::DoOpen() {
  if (finished_) return;
  std::shared_ptr<TcpConnectionHandler> handler = handler_.lock();
  inEvent_ = true;
  bool accepted = handler && handler->OnConnectionOpen(shared_from_this());
  inEvent_ = false;
  if (!accepted) {
    Finish(SocketOperation::kClose, 0);
    return;
  }
  opened_ = true;
  NoteActivity();
  if (limits_.idleTimeout.count() > 0) ArmIdleTimer(limits_.idleTimeout);
  ReportSent();
  MaybeRead();
}

void TcpConnection::MaybeRead() {
  // A connection being closed reads no more: its final event is on the way.
  if (finished_ || !opened_ || reading_ || pausedByOwner_ || !open_.load() ||
      sendQueue_.queuedBytes() > limits_.maxQueuedOutput)
    return;
  DoRead();
}

void TcpConnection::NoteActivity() {
  if (limits_.idleTimeout.count() > 0) lastActivity_ = Clock::now();
}

// The idle check runs once per idle period at most, not once per transfer:
// each transfer only notes its time.
void TcpConnection::ArmIdleTimer(std::chrono::milliseconds wait) {
  idleTimer_.expires_after(wait);
  idleTimer_.async_wait([self = shared_from_this()](const std::error_code& error) { self->HandleIdleTimer(error); });
}

void TcpConnection::HandleIdleTimer(const std::error_code& error) {
  if (error || finished_) return;
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastActivity_);
  if (idle >= limits_.idleTimeout) {
    Finish(SocketOperation::kReceive, ETIMEDOUT);
    return;
  }
  ArmIdleTimer(limits_.idleTimeout - idle);
}

void TcpConnection::DoRead() {
  reading_ = true;
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [self = shared_from_this()](const std::error_code& error, size_t length) {
                            self->HandleRead(error, length);
                          });
}

void TcpConnection::HandleRead(const std::error_code& error, size_t length) {
  reading_ = false;
  if (finished_) return;  // closed meanwhile; the final event is out
  if (error == asio::error::eof) {
    Finish(SocketOperation::kClose, 0);
    return;
  }
  if (error) {
    Finish(SocketOperation::kReceive, error.value());
    return;
  }
  std::shared_ptr<TcpConnectionHandler> handler = handler_.lock();
  if (!handler) {
    Finish(SocketOperation::kClose, 0);
    return;
  }
  NoteActivity();
  inEvent_ = true;
  HandleResult result = handler->OnConnectionReceive(shared_from_this(), readBuffer_.data(), length);
  inEvent_ = false;
  if (result == HR_ERROR) {
    Finish(SocketOperation::kReceive, ECANCELED);
    return;
  }
  ReportSent();  // what the event sent, in the order it was sent
  MaybeRead();
}

int TcpConnection::Enqueue(OutBlock bytes) {
  if (finished_) return 0;
  sendQueue_.Push(std::move(bytes));
  return writing_ ? 0 : WriteQueued();
}

int TcpConnection::WriteQueued() {
  bool progressed = false;
  int result = sendQueue_.WriteQueued(
      [this](const uint8_t* data, size_t size) -> ssize_t {
        std::error_code error;
        size_t sent = socket_.write_some(asio::buffer(data, size), error);
        return error ? -error.value() : static_cast<ssize_t>(sent);
      },
      &progressed);
  if (progressed) NoteActivity();
  if (result != EAGAIN) return result;
  // The socket's buffer is full: go on once it drains.
  writing_ = true;
  socket_.async_wait(TcpSocket::wait_write, [self = shared_from_this()](const std::error_code& waitError) {
    self->HandleWritable(waitError);
  });
  return 0;
}

void TcpConnection::HandleWritable(const std::error_code& error) {
  writing_ = false;
  if (finished_) return;
  if (int failed = error ? error.value() : WriteQueued()) {
    Finish(SocketOperation::kSend, failed);
    return;
  }
  ReportSent();
  MaybeRead();  // reading may have waited for the output to drain
}

void TcpConnection::ReportSent() {
  // Before OnConnectionOpen has accepted the connection nothing is
  // reported: its own end reports what was written meanwhile.
  if (!opened_ || !sendQueue_.HasWritten()) return;
  std::shared_ptr<TcpConnectionHandler> handler = handler_.lock();
  while (sendQueue_.HasWritten() && !finished_) {
    // Taken off the queue first: the event may send more.
    OutBlock block = sendQueue_.TakeWritten();
    if (!handler) continue;
    inEvent_ = true;
    handler->OnConnectionSend(shared_from_this(), block.data(), block.size());
    inEvent_ = false;
  }
}

void TcpConnection::Finish(SocketOperation operation, int errorCode) {
  if (finished_) return;
  open_.store(false);
  ReportSent();  // bytes already handed to the system are reported before the end
  finished_ = true;
  std::error_code ignored;
  socket_.shutdown(TcpSocket::shutdown_both, ignored);
  socket_.close(ignored);
  idleTimer_.cancel();
  sendQueue_.Clear();
  NotifyClose(operation, errorCode);
}

void TcpConnection::NotifyClose(SocketOperation operation, int errorCode) {
  if (std::shared_ptr<TcpConnectionHandler> handler = handler_.lock()) {
    handler->OnConnectionClose(shared_from_this(), operation, errorCode, opened_);
  }
}

}  // namespace vantu
