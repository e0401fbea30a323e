#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/TcpTypes.h"

namespace vantu {

class TcpConnection;
using TcpConnectionPtr = std::shared_ptr<TcpConnection>;
// A block of bytes queued for sending, together with whatever keeps them
// alive until they are written; shared so that a large block is never copied.
class SendBlock {
 public:
  // Owns `bytes`.
  explicit SendBlock(std::vector<uint8_t>&& bytes);
  // `data` and `size` stay valid as long as `owner` lives.
  SendBlock(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
using SendBytes = std::shared_ptr<const SendBlock>;

// Who receives a connection's events: the server (or client) that owns it.
// Every call runs on the connection's strand, so the calls for one
// connection never overlap and come in order.
class TcpConnectionHandler {
 public:
  virtual ~TcpConnectionHandler() = default;
  // First event. false closes the connection; its final event then comes
  // with `wasOpen` false.
  virtual bool OnConnectionOpen(const TcpConnectionPtr& conn) = 0;
  virtual HandleResult OnConnectionReceive(const TcpConnectionPtr& conn, const uint8_t* data,
                                           size_t length) = 0;
  virtual void OnConnectionSend(const TcpConnectionPtr& conn, const uint8_t* data,
                                size_t length) = 0;
  // Final event, exactly once per connection: `operation` kClose with
  // `errorCode` 0 for an orderly end, otherwise the failed operation and its
  // system error number. `wasOpen` is false when the connection ended
  // before OnConnectionOpen accepted it (the owner then only forgets it).
  virtual void OnConnectionClose(const TcpConnectionPtr& conn, SocketOperation operation,
                                 int errorCode, bool wasOpen) = 0;
};

// What bounds one connection's use of the process: reading pauses while more
// than `maxQueuedOutput` bytes wait to be sent (a peer that sends requests
// faster than it reads answers cannot pile them up), and a connection
// without any traffic for `idleTimeout` is closed (zero: never).
struct ConnectionLimits {
  size_t maxQueuedOutput = 1 << 20;
  std::chrono::milliseconds idleTimeout{0};
};

// One connected TCP socket with its own strand, a read loop and a queue of
// outgoing blocks. Always held by shared_ptr: each operation in progress
// keeps the connection alive, and the owner's table keeps it until its final
// event. The handler is held weakly, so a connection that outlives its owner
// delivers nothing.
//
// Send and Close may be called from any thread; everything else happens on
// the strand.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  static constexpr size_t kReadChunk = 16 * 1024;

  TcpConnection(ConnId id, asio::ip::tcp::socket socket,
                std::weak_ptr<TcpConnectionHandler> handler, const ConnectionLimits& limits = ConnectionLimits());

  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  ConnId id() const { return id_; }
  // The peer's address (dotted text) and port, fixed at construction.
  const std::string& remoteAddress() const { return remoteAddress_; }
  uint16_t remotePort() const { return remotePort_; }

  // Delivers OnConnectionOpen and then starts reading. Called once, before
  // any Close or Abort.
  void Start();

  // Queues `bytes` (non-empty) behind earlier sends. false once the
  // connection is closing; the bytes are then dropped.
  bool Send(SendBytes bytes);

  // Closes the socket at once (queued bytes are dropped) and delivers the
  // final event (kClose, 0) unless another final event came first.
  void Close();

  // Like Close, but the final event reports `operation` and `errorCode`.
  void Abort(SocketOperation operation, int errorCode);

  // Stops reading after the receive in progress (the owner is busy with what
  // arrived), and starts again. Any thread; inside one of the connection's
  // own events a pause takes effect before the next read is started.
  void PauseReceive();
  void ResumeReceive();

 private:
  using Clock = std::chrono::steady_clock;

  void DoOpen();
  // Starts the next read unless one is in flight, the owner paused reading,
  // or too much output waits.
  void MaybeRead();
  void DoRead();
  void ArmIdleTimer(std::chrono::milliseconds wait);
  void HandleIdleTimer(const std::error_code& error);
  void HandleRead(const std::error_code& error, size_t length);
  void DoWrite();
  void HandleWrite(const std::error_code& error, const SendBytes& bytes);
  // Closes the socket and delivers the final event once. With a write in
  // flight the final event waits for that write's handler, which comes
  // promptly once the socket is closed, so that a block already written is
  // still reported before the end.
  void Finish(SocketOperation operation, int errorCode);
  void NotifyClose(SocketOperation operation, int errorCode);

  // Constant after construction.
  const ConnId id_;
  std::string remoteAddress_;
  uint16_t remotePort_ = 0;
  const std::weak_ptr<TcpConnectionHandler> handler_;
  const ConnectionLimits limits_;

  // Cleared on the first Close/Abort/failure; read by Send on any thread.
  std::atomic<bool> open_{true};

  // Used on the strand only.
  asio::ip::tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  bool opened_ = false;    // OnConnectionOpen accepted the connection
  bool finished_ = false;  // the final event has been delivered
  bool writing_ = false;
  bool reading_ = false;
  bool pausedByOwner_ = false;
  size_t queuedBytes_ = 0;     // bytes in sendQueue_, the block being written included
  Clock::time_point lastActivity_;
  asio::steady_timer idleTimer_;
  bool closePending_ = false;  // the final event waits for the write in flight
  SocketOperation pendingOperation_ = SocketOperation::kClose;
  int pendingErrorCode_ = 0;
  std::deque<SendBytes> sendQueue_;
  std::vector<uint8_t> readBuffer_;
};

}  // namespace vantu
