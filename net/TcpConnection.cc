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
                             std::weak_ptr<TcpConnectionHandler> handler)
    : id_(id),
      handler_(std::move(handler)),
      socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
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
    self->sendQueue_.push_back(std::move(bytes));
    if (!self->writing_) self->DoWrite();
  });
  return true;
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
    DoRead();
  } else {
    Finish(SocketOperation::kClose, 0);
  }
}

void TcpConnection::DoRead() {
  socket_.async_read_some(
      asio::buffer(readBuffer_),
      asio::bind_executor(strand_,
                          [self = shared_from_this()](const std::error_code& error, size_t length) {
                            self->HandleRead(error, length);
                          }));
}

void TcpConnection::HandleRead(const std::error_code& error, size_t length) {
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
  HandleResult result =
      handler->OnConnectionReceive(shared_from_this(), readBuffer_.data(), length);
  if (result == HR_ERROR) {
    Finish(SocketOperation::kReceive, ECANCELED);
    return;
  }
  DoRead();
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
  if (std::shared_ptr<TcpConnectionHandler> handler = handler_.lock()) {
    handler->OnConnectionSend(shared_from_this(), bytes->data(), bytes->size());
  }
  if (!finished_ && !sendQueue_.empty()) DoWrite();
}

void TcpConnection::Finish(SocketOperation operation, int errorCode) {
  if (finished_) return;
  finished_ = true;
  open_.store(false);
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  sendQueue_.clear();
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
