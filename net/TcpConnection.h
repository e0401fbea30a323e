#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/ConnectionParts.h"
#include "net/LoopTypes.h"
#include "net/SendQueue.h"
#include "net/TcpTypes.h"

namespace vantu {

class TcpConnection;
using TcpConnectionPtr = std::shared_ptr<TcpConnection>;

// Who receives a TcpConnection's events; they run on its loop thread.
using TcpConnectionHandler = ConnectionHandler<TcpConnection>;

// One connected TCP socket, served by the one thread that runs its socket's
// I/O context (its loop): a read loop and a queue of outgoing blocks. Always
// held by shared_ptr: each operation in progress keeps the connection alive,
// and the owner's table keeps it until its final event. The handler is held
// weakly, so a connection that outlives its owner delivers nothing.
//
// Sending: bytes go to the system at once, without waiting for the loop,
// when Send is called on the loop thread and nothing else waits to be
// written (an answer sent from inside an event); what the system does not
// take waits for the socket to become writable. OnConnectionSend follows as
// an event of its own: after the event that sent the bytes has returned, or
// posted to the loop when they were sent from elsewhere.
//
// Send, Close, Abort, PauseReceive and ResumeReceive may be called from any
// thread; everything else happens on the loop thread.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  static constexpr size_t kReadChunk = 16 * 1024;

  TcpConnection(ConnId id, TcpSocket socket, std::weak_ptr<TcpConnectionHandler> handler,
                const ConnectionLimits& limits = ConnectionLimits());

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
  bool Send(OutBlock bytes);

  // Closes the socket at once (queued bytes are dropped) and delivers the
  // final event (kClose, 0) unless another final event came first. The
  // final event is always posted to the loop, never run inside the caller.
  void Close();

  // Like Close, but the final event reports `operation` and `errorCode`.
  void Abort(SocketOperation operation, int errorCode);

  // Stops reading after the receive in progress (the owner is busy with what
  // arrived), and starts again. Any thread; on the loop thread (inside one
  // of the connection's own events) a pause takes effect before the next
  // read is started.
  void PauseReceive();
  void ResumeReceive();

 private:
  using Clock = std::chrono::steady_clock;

  bool InLoop() const { return loop_.running_in_this_thread(); }
  void DoOpen();
  // Starts the next read unless one is in flight, the owner paused reading,
  // or too much output waits.
  void MaybeRead();
  void DoRead();
  void HandleRead(const std::error_code& error, size_t length);
  void ArmIdleTimer(std::chrono::milliseconds wait);
  void HandleIdleTimer(const std::error_code& error);
  void NoteActivity();
  // Appends `bytes` to the queue and writes what the system takes now. The
  // system's error number when a write failed, else 0.
  int Enqueue(OutBlock bytes);
  // Writes queued bytes without blocking until the system takes no more
  // (then waits for the socket to be writable) or the queue is written.
  // The system's error number when a write failed, else 0.
  int WriteQueued();
  void HandleWritable(const std::error_code& error);
  // Delivers OnConnectionSend for every block written and not yet reported,
  // in queue order.
  void ReportSent();
  // Closes the socket and delivers the final event once, after the blocks
  // already written have been reported.
  void Finish(SocketOperation operation, int errorCode);
  void NotifyClose(SocketOperation operation, int errorCode);

  // Constant after construction.
  const ConnId id_;
  std::string remoteAddress_;
  uint16_t remotePort_ = 0;
  const std::weak_ptr<TcpConnectionHandler> handler_;
  const ConnectionLimits limits_;
  const LoopExecutor loop_;

  // Cleared on the first Close/Abort/failure; read by Send on any thread.
  std::atomic<bool> open_{true};

  // Used on the loop thread only.
  TcpSocket socket_;
  LoopTimer idleTimer_;
  bool opened_ = false;        // OnConnectionOpen accepted the connection
  bool finished_ = false;      // the final event has been delivered
  bool inEvent_ = false;       // one of this connection's events is running
  bool reportPosted_ = false;  // a ReportSent is queued on the loop
  bool writing_ = false;       // waiting for the socket to become writable
  bool reading_ = false;
  bool pausedByOwner_ = false;
  SendQueue sendQueue_;
  Clock::time_point lastActivity_;
  std::vector<uint8_t> readBuffer_;
};

}  // namespace vantu
