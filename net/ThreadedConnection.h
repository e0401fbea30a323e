#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/ByteStream.h"
#include "net/ConnectionHandler.h"
#include "net/ConnectionLimits.h"
#include "net/SendBlock.h"
#include "net/SendQueue.h"
#include "net/TcpTypes.h"
#include "net/ThreadTally.h"
#include "net/WakeEvent.h"
#include "platform/Mutex.h"

namespace vantu {

// One TCP connection, of a server or of a client, served by a thread of its
// own for its whole life: the thread establishes the connection's byte
// stream (a connect to complete), delivers every event of the connection to
// its handler, reads, and writes what is sent.
//
// Sending: bytes sent on the connection's thread (an answer from inside one
// of its events) go to the stream at once, without blocking; what it does
// not take waits until it can. Bytes sent from any other thread are handed
// to the connection's thread, which writes them. OnConnectionSend follows as
// an event of its own: after the event that sent the bytes has returned, or
// once the connection's thread has written them.
//
// Threads: Send, Close, Abort, PauseReceive, ResumeReceive and Confirm may be
// called from any thread, also inside the connection's own events; a close
// asked for inside an event takes effect after it. Everything else runs on
// the connection's thread.
//
// Stop and lifetime: always held by shared_ptr; its thread holds it until
// the final event has been delivered. The handler is held weakly until the
// thread starts, so a connection whose owner has gone by then delivers
// nothing; the owner must wait for the thread (ThreadTally) before it goes.
//
// Failure: every end comes as the one final event, OnConnectionClose, with
// the operation that failed and the system error number (kConnect: the
// stream was never established; kReceive with ETIMEDOUT: a limit ran out;
// kReceive with ECANCELED: the handler refused what arrived).
class ThreadedConnection : public std::enable_shared_from_this<ThreadedConnection> {
 public:
  static constexpr size_t kReadChunk = 16 * 1024;

  // Takes ownership of `stream`, whose peer is `remoteAddress`:`remotePort`.
  // `threads` counts the connection's thread while it runs. A connection
  // not confirmed (Confirm) within `confirmTimeout` of its construction is
  // closed, its final event (kReceive, ETIMEDOUT); zero: it never needs to be.
  ThreadedConnection(ConnId id, std::unique_ptr<ByteStream> stream, std::string remoteAddress, uint16_t remotePort,
                     std::weak_ptr<ConnectionHandler> handler, const ConnectionLimits& limits,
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

  // This end's address and port. On the connection's thread, once
  // established (inside its events).
  bool GetLocalAddress(std::string* address, uint16_t* port) const;

  // Starts the connection's thread, which establishes the stream and then
  // delivers OnConnectionOpen first. Called once. false when no thread could
  // be started: the stream is then closed and no event is ever delivered.
  bool Start();

  // Queues `bytes` (non-empty) behind earlier sends. false once the
  // connection is closing; the bytes are then dropped.
  bool Send(SendBlock bytes);

  // Closes the stream (queued bytes are dropped) and delivers the final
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
  // applies. Once is enough.
  void Confirm() { confirmed_.store(true, std::memory_order_relaxed); }
  bool confirmed() const { return confirmed_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;

  // What other threads hand to the connection's thread.
  struct Inbox {
    std::vector<SendBlock> sends;
    std::optional<bool> paused;  // the last pause or resume asked for
    std::optional<std::pair<SocketOperation, int>> end;
    bool wakeSent = false;  // the wake-up was signalled since the last take
  };

  bool OnOwnThread() const { return current_ == this; }
  void Run();
  // Takes the stream's establishment a step further (first on the thread's
  // start, then whenever poll reports what it waits for); once established,
  // delivers OnConnectionOpen.
  void TryEstablish();
  // Delivers OnConnectionOpen. It and the others that deliver events run
  // without the lock (EXCLUDES): a handler may call Send, Close and the
  // others, which take it.
  void Open() EXCLUDES(mutex_);
  // One wait for the stream, the wake-up or a time limit, and what follows.
  void ServeOnce();
  // The events poll waits for on the stream now.
  short StreamEvents(bool reading) const;
  // Poll's wait in milliseconds: until the idle limit or the confirmation
  // deadline, whichever comes first, or -1 without either.
  int PollTimeout() const;
  bool AwaitingConfirmation() const { return confirmTimeout_.count() > 0 && !confirmed(); }
  bool ReadWanted() const;
  void ReadAvailable() EXCLUDES(mutex_);
  // Takes what other threads handed over (and asks of this thread's own
  // events), in order: sends, a pause or resume, an end.
  void TakeInbox() EXCLUDES(mutex_);
  // Wakes the connection's thread now that `inbox_` has news.
  void WakeLocked() REQUIRES(mutex_);
  void NoteActivity();
  // Appends `bytes` to the queue and writes what the stream takes now. The
  // system's error number when a write failed, else 0.
  int Enqueue(SendBlock bytes);
  // Writes queued bytes without blocking until the stream takes no more
  // (then waits until it can) or the queue is written.
  int WriteQueued();
  // Delivers OnConnectionSend for every block written and not yet reported,
  // in queue order.
  void ReportSent() EXCLUDES(mutex_);
  // Closes the stream and delivers the final event once, after the blocks
  // already written have been reported.
  void Finish(SocketOperation operation, int errorCode) EXCLUDES(mutex_);

  static inline thread_local ThreadedConnection* current_ = nullptr;

  // Constant after construction.
  const ConnId id_;
  const std::string remoteAddress_;
  const uint16_t remotePort_;
  const std::weak_ptr<ConnectionHandler> weakHandler_;
  const ConnectionLimits limits_;
  const std::shared_ptr<ThreadTally> threads_;
  const std::chrono::milliseconds confirmTimeout_;
  const Clock::time_point createdAt_;
  WakeEvent wake_;  // signalled by other threads when the inbox has news

  // Cleared on the first Close/Abort/failure; read by Send on any thread.
  std::atomic<bool> open_{true};
  // Set whenever inbox_ has news, so that the connection's thread looks at
  // the inbox after its own events without taking the lock.
  std::atomic<bool> posted_{false};
  // Set by Confirm on any thread; read by the connection's thread and the owner.
  std::atomic<bool> confirmed_{false};

  Mutex mutex_;
  Inbox inbox_ GUARDED_BY(mutex_);

  // Used on the connection's thread only (and by Start before the thread).
  std::unique_ptr<ByteStream> stream_;          // closed by Finish
  std::shared_ptr<ConnectionHandler> handler_;  // while the thread runs; null: the owner is gone
  bool established_ = false;                    // the stream carries bytes
  short establishEvents_ = 0;                   // what establishing the stream waits for
  bool opened_ = false;                         // OnConnectionOpen accepted the connection
  bool finished_ = false;                       // the final event has been delivered
  bool writing_ = false;                        // waiting until the stream can take more
  bool pausedByOwner_ = false;
  SendQueue sendQueue_;
  Clock::time_point lastActivity_;
  std::vector<uint8_t> readBuffer_;
};

}  // namespace vantu
