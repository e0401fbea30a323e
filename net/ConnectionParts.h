#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/TcpTypes.h"

namespace vantu {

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

// One entry of a connection's send queue: bytes of its own (a copy, or a
// vector handed over) or a shared block. Moving it keeps data() where it is.
class OutBlock {
 public:
  explicit OutBlock(std::vector<uint8_t>&& bytes) : owned_(std::move(bytes)) {}
  explicit OutBlock(SendBytes shared) : shared_(std::move(shared)) {}

  const uint8_t* data() const { return shared_ ? shared_->data() : owned_.data(); }
  size_t size() const { return shared_ ? shared_->size() : owned_.size(); }

 private:
  std::vector<uint8_t> owned_;
  SendBytes shared_;
};

// What bounds one connection's use of the process: reading pauses while more
// than `maxQueuedOutput` bytes wait to be sent (a peer that sends requests
// faster than it reads answers cannot pile them up), and a connection
// without any traffic for `idleTimeout` is closed (zero: never).
struct ConnectionLimits {
  size_t maxQueuedOutput = 1 << 20;
  std::chrono::milliseconds idleTimeout{0};
};

// Who receives a connection's events: the server (or client) that owns it.
// Every call runs on the thread that serves the connection, never nested in
// another call for the same connection, so the calls for one connection
// never overlap and come in order.
template <class Connection>
class ConnectionHandler {
 public:
  using ConnectionPtr = std::shared_ptr<Connection>;

  virtual ~ConnectionHandler() = default;
  // First event. false closes the connection; its final event then comes
  // with `wasOpen` false.
  virtual bool OnConnectionOpen(const ConnectionPtr& conn) = 0;
  virtual HandleResult OnConnectionReceive(const ConnectionPtr& conn, const uint8_t* data, size_t length) = 0;
  virtual void OnConnectionSend(const ConnectionPtr& conn, const uint8_t* data, size_t length) = 0;
  // Final event, exactly once per connection: `operation` kClose with
  // `errorCode` 0 for an orderly end, otherwise the failed operation and its
  // system error number. `wasOpen` is false when the connection ended
  // before OnConnectionOpen accepted it (the owner then only forgets it).
  virtual void OnConnectionClose(const ConnectionPtr& conn, SocketOperation operation, int errorCode,
                                 bool wasOpen) = 0;
};

}  // namespace vantu
