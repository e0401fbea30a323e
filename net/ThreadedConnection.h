#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectionParts.h"
#include "net/SendQueue.h"
#include "net/TcpTypes.h"
#include "net/ThreadTally.h"

namespace vantu {

class ThreadedConnection;
using ThreadedConnectionPtr = std::shared_ptr<ThreadedConnection>;
using ThreadedConnectionHandler = ConnectionHandler<ThreadedConnection>;

// One accepted TCP socket served by a thread of its own, which waits in
// poll() on the socket and on a wake-up descriptor, reads, and delivers
// every event of the connection. A terminal's request and its answer thus
// cost one wake-up of one thread and three system calls (wait, read,
// write). An event loop shared by many connections adds its readiness
// queue's locking, wake-ups across the cores and a read that finds nothing
// to every request, which on a loaded two-core machine cost a fifth of the
// round trips and made their rate swing from run to run. (A blocking read
// alone would save the wait, but nothing could then wake the thread for work
// handed over from other threads.)
//
// Sending: bytes sent on the connection's thread (an answer from inside one
// of its events) go to the system at once, without blocking; what the
// system does not take waits for the socket to become writable. Bytes sent
// from any other thread are handed to the connection's thread, which wakes
// and writes them. OnConnectionSend follows as an event of its own: after
// the event that sent the bytes has returned, or once the connection's
// thread has written them.
//
// Always held by shared_ptr; its thread holds it until the final event has
// been delivered. The handler is held weakly until the thread starts, so a
// connection whose owner has gone by then delivers nothing; the owner must
// wait for the thread (ThreadTally) before it goes. Send, Close, Abort,
// PauseReceive and ResumeReceive may be called from any thread, also inside
// the connection's own events; a close asked for inside an event takes
// effect after it.
class ThreadedConnection : public std::enable_shared_from_this<ThreadedConnection> {
 public:
  static constexpr size_t kReadChunk = 16 * 1024;

  // Takes ownership of `socket`, a connected TCP socket whose peer is
  // `remoteAddress`:`remotePort`. `threads` counts the connection's thread
  // while it runs. A connection not confirmed (Confirm) within
  // `confirmTimeout` of its construction is closed, its final event
  // (kReceive, ETIMEDOUT); zero: it never needs to be.
  ThreadedConnection(ConnId id, int socket, std::string remoteAddress, uint16_t remotePort,
                     std::weak_ptr<ThreadedConnectionHandler> handler, const ConnectionLimits& limits,
                     std::shared_ptr<ThreadTally> threads,
                     std::chrono::milliseconds confirmTimeout = std::chrono::milliseconds(0));
  ~ThreadedConnection();

  ThreadedConnection(const ThreadedConnection&) = delete;
  ThreadedConnection& operator=(const ThreadedConnection&) = delete;

  // The connection whose thread is the calling thread, or null.
  static ThreadedConnection* Current() { return current_; }

  ConnId id() const { return id_; }
  // What counts the connection's thread: tells whose connection it is.
  const ThreadTally* threads() const { return threads_.get(); }
  // The peer's address (dotted text) and port, fixed at construction.
  const std::string& remoteAddress() const { return remoteAddress_; }
  uint16_t remotePort() const { return remotePort_; }

  // Starts the connection's thread, which delivers OnConnectionOpen first.
  // Called once. false when no thread could be started: the socket is then
  // closed and no event is ever delivered.
  bool Start();

  // Queues `bytes` (non-empty) behind earlier sends. false once the
  // connection is closing; the bytes are then dropped.
  bool Send(OutBlock bytes);

  // Closes the socket (queued bytes are dropped) and delivers the final
  // event (kClose, 0) unless another final event came first. The final event
  // always runs on the connection's thread, never inside the caller.
  void Close();

  // Like Close, but the final event reports `operation` and `errorCode`.
  void Abort(SocketOperation operation, int errorCode);

  // Stops reading after the receive in progress (the owner is busy with what
  // arrived), and starts again. Inside one of the connection's own events a
  // pause takes effect before the next read.
  void PauseReceive();
  void ResumeReceive();

  // The owner vouches for the peer: the confirmation deadline no longer
  // applies. Any thread; once is enough.
  void Confirm() { confirmed_.store(true, std::memory_order_relaxed); }
  bool confirmed() const { return confirmed_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;

  // What other threads hand to the connection's thread.
  struct Inbox {
    std::vector<OutBlock> sends;
    std::optional<bool> paused;  // the last pause or resume asked for
    std::optional<std::pair<SocketOperation, int>> end;
    bool wakeSent = false;  // the wake-up descriptor was written since the last take
  };

  bool OnOwnThread() const { return current_ == this; }
  void Run();
  void Open();
  // One wait for the socket, the wake-up or the idle limit, and what follows.
  void ServeOnce();
  // Poll's wait in milliseconds: until the idle limit or the confirmation
  // deadline, whichever comes first, or -1 without either.
  int PollTimeout() const;
  bool AwaitingConfirmation() const { return confirmTimeout_.count() > 0 && !confirmed(); }
  bool ReadWanted() const;
  void ReadAvailable();
  // Takes what other threads handed over (and asks of this thread's own
  // events), in order: sends, a pause or resume, an end.
  void TakeInbox();
  // Wakes the connection's thread when `inbox_` has news. REQUIRES: mutex_ held.
  void WakeLocked();
  void NoteActivity();
  // Appends `bytes` to the queue and writes what the system takes now. The
  // system's error number when a write failed, else 0.
  int Enqueue(OutBlock bytes);
  // Writes queued bytes without blocking until the system takes no more
  // (then waits for the socket to be writable) or the queue is written.
  int WriteQueued();
  // Delivers OnConnectionSend for every block written and not yet reported,
  // in queue order.
  void ReportSent();
  // Closes the socket and delivers the final event once, after the blocks
  // already written have been reported.
  void Finish(SocketOperation operation, int errorCode);

  static inline thread_local ThreadedConnection* current_ = nullptr;

  // Constant after construction.
  const ConnId id_;
  const std::string remoteAddress_;
  const uint16_t remotePort_;
  const std::weak_ptr<ThreadedConnectionHandler> weakHandler_;
  const ConnectionLimits limits_;
  const std::shared_ptr<ThreadTally> threads_;
  const std::chrono::milliseconds confirmTimeout_;
  const Clock::time_point createdAt_;
  int socket_ = -1;  // closed by Finish on the connection's thread (or the destructor)
  int wake_ = -1;    // the eventfd that other threads write to wake the connection's thread

  // Cleared on the first Close/Abort/failure; read by Send on any thread.
  std::atomic<bool> open_{true};
  // Set whenever inbox_ has news, so that the connection's thread looks at
  // the inbox after its own events without taking the lock.
  std::atomic<bool> posted_{false};
  // Set by Confirm on any thread; read by the connection's thread and the owner.
  std::atomic<bool> confirmed_{false};

  std::mutex mutex_;
  Inbox inbox_;  // guarded by mutex_

  // Used on the connection's thread only.
  std::shared_ptr<ThreadedConnectionHandler> handler_;  // while the thread runs; null: the owner is gone
  bool opened_ = false;    // OnConnectionOpen accepted the connection
  bool finished_ = false;  // the final event has been delivered
  bool writing_ = false;   // waiting for the socket to become writable
  bool pausedByOwner_ = false;
  SendQueue sendQueue_;
  Clock::time_point lastActivity_;
  std::vector<uint8_t> readBuffer_;
};

}  // namespace vantu
