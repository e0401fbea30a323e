#include "net/TcpConnection.h"

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <utility>

namespace vantu {

SendBlock::SendBlock(std::vector<uint8_t>&& bytes) {
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

TcpConnection::TcpConnection(ConnId id, asio::ip::tcp::socket socket,
                             std::weak_ptr<TcpConnectionHandler> handler, const ConnectionLimits& limits)
    : id_(id),
      handler_(std::move(handler)),
      limits_(limits),
      socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      idleTimer_(strand_),
      readBuffer_(kReadChunk) {
  std::error_code error;
  asio::ip::tcp::endpoint peer = socket_.remote_endpoint(error);
  if (!error) {
    remoteAddress_ = peer.address().to_string();
    remotePort_ = peer.port();
  }
}

void TcpConnection::Start() {
  asio::post(strand_, [self = shared_from_this()] { self->DoOpen(); });
}

bool TcpConnection::Send(SendBytes bytes) {
  if (!open_.load() || !bytes || bytes->empty()) return false;
  // Dispatched: a send from inside one of this connection's own events (an
  // answer from OnReceive) starts writing at once, without another trip
  // through the worker queue; from any other thread it is queued.
  asio::dispatch(strand_, [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
    if (self->finished_) return;
    self->queuedBytes_ += bytes->size();
    self->sendQueue_.push_back(std::move(bytes));
    if (!self->writing_) self->DoWrite();
  });
  return true;
}

void TcpConnection::PauseReceive() {
  asio::dispatch(strand_, [self = shared_from_this()] { self->pausedByOwner_ = true; });
}

void TcpConnection::ResumeReceive() {
  asio::post(strand_, [self = shared_from_this()] {
    self->pausedByOwner_ = false;
    self->MaybeRead();
  });
}

void TcpConnection::Close() { Abort(SocketOperation::kClose, 0); }

void TcpConnection::Abort(SocketOperation operation, int errorCode) {
  open_.store(false);
  asio::post(strand_, [self = shared_from_this(), operation, errorCode] {
    self->Finish(operation, errorCode);
  });
}

void TcpConnection::DoOpen() {
  if (finished_) return;
  std::shared_ptr<TcpConnectionHandler> handler = handler_.lock();
  if (handler && handler->OnConnectionOpen(shared_from_this())) {
    opened_ = true;
    lastActivity_ = Clock::now();
    if (limits_.idleTimeout.count() > 0) ArmIdleTimer(limits_.idleTimeout);
    MaybeRead();
  } else {
    Finish(SocketOperation::kClose, 0);
  }
}

void TcpConnection::MaybeRead() {
  if (finished_ || !opened_ || reading_ || pausedByOwner_ || queuedBytes_ > limits_.maxQueuedOutput) return;
  DoRead();
}

// The idle check runs once per idle period at most, not once per transfer:
// each transfer only notes its time.
void TcpConnection::ArmIdleTimer(std::chrono::milliseconds wait) {
  idleTimer_.expires_after(wait);
  idleTimer_.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this()](const std::error_code& error) { self->HandleIdleTimer(error); }));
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
  socket_.async_read_some(
      asio::buffer(readBuffer_),
      asio::bind_executor(strand_,
                          [self = shared_from_this()](const std::error_code& error, size_t length) {
                            self->HandleRead(error, length);
                          }));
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
  lastActivity_ = Clock::now();
  HandleResult result =
      handler->OnConnectionReceive(shared_from_this(), readBuffer_.data(), length);
  if (result == HR_ERROR) {
    Finish(SocketOperation::kReceive, ECANCELED);
    return;
  }
  MaybeRead();
}

void TcpConnection::DoWrite() {
  writing_ = true;
  // The handler holds the block, so it outlives the write even when the
  // queue is cleared by a close.
  SendBytes bytes = sendQueue_.front();
  asio::async_write(socket_, asio::buffer(bytes->data(), bytes->size()),
                    asio::bind_executor(strand_, [self = shared_from_this(), bytes](
                                                     const std::error_code& error, size_t) {
                      self->HandleWrite(error, bytes);
                    }));
}

void TcpConnection::HandleWrite(const std::error_code& error, const SendBytes& bytes) {
  writing_ = false;
  if (finished_) {
    if (!closePending_) return;
    closePending_ = false;
    std::shared_ptr<TcpConnectionHandler> handler = handler_.lock();
    if (handler && !error)
      handler->OnConnectionSend(shared_from_this(), bytes->data(), bytes->size());
    NotifyClose(pendingOperation_, pendingErrorCode_);
    return;
  }
  if (error) {
    Finish(SocketOperation::kSend, error.value());
    return;
  }
  sendQueue_.pop_front();
  queuedBytes_ -= bytes->size();
  lastActivity_ = Clock::now();
  if (std::shared_ptr<TcpConnectionHandler> handler = handler_.lock()) {
    handler->OnConnectionSend(shared_from_this(), bytes->data(), bytes->size());
  }
  if (finished_) return;
  if (!sendQueue_.empty()) DoWrite();
  MaybeRead();
}

void TcpConnection::Finish(SocketOperation operation, int errorCode) {
  if (finished_) return;
  finished_ = true;
  open_.store(false);
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  idleTimer_.cancel();
  sendQueue_.clear();
  queuedBytes_ = 0;
  if (writing_) {
    closePending_ = true;
    pendingOperation_ = operation;
    pendingErrorCode_ = errorCode;
    return;
  }
  NotifyClose(operation, errorCode);
}

void TcpConnection::NotifyClose(SocketOperation operation, int errorCode) {
  if (std::shared_ptr<TcpConnectionHandler> handler = handler_.lock()) {
    handler->OnConnectionClose(shared_from_this(), operation, errorCode, opened_);
  }
}

}  // namespace vantu
