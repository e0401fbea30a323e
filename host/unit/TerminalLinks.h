#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/unit/TerminalLink.h"
#include "host/unit/TerminalPort.h"
#include "net/TcpServer.h"
#include "platform/Mutex.h"

namespace vantu {

class TerminalConnections;

// The host's terminal connections below the request path: each speaks the
// version of the link its first byte chose (TerminalLink); the request path
// (TerminalConnections) sees only plain frames and sends its answers through
// this TerminalPort, which seals them into TLS records on a TLS connection
// and hands them to the TCP server as they are on a plain one.
//
// The TLS handshake has the same deadline as a terminal's identification
// (timing::TerminalIdentifyTimeout, 10 s scaled, from the accept): a
// connection that has not identified itself by then is closed by the server,
// and one speaking TLS cannot identify before its handshake is done.
//
// A connection whose version is refused, whose TLS session fails or is
// closed by its peer, is ended (Receive false). Sealing and sending happen
// under the connection's own lock, so that records go out in the order they
// were sealed, whichever thread answers. A large block (a database) is
// sealed a piece at a time as the pieces before it are written; the request
// path hears of it (Sent) once its last records are out.
//
// Threads: Open, Receive, Sent and Close from the connection's kit events;
// the TerminalPort calls from any thread. Lock order: a request's own lock
// (TerminalConnections) before a link's lock; the table's shard locks are
// taken alone.
class TerminalLinks : public TerminalPort {
 public:
  // `server` carries the bytes (not owned). `tls`: the host's context, null
  // when it has no usable key (TLS starts are then refused).
  TerminalLinks(TcpServer* server, std::shared_ptr<const TlsContext> tls, bool plainAllowed);

  // Where the plain frames go. Called once, before the server starts.
  void Serve(TerminalConnections* terminals) { terminals_ = terminals; }

  // The connection events, passed on to the request path.
  bool Open(ConnId conn, const std::string& address);
  bool Receive(ConnId conn, const uint8_t* data, size_t length);
  void Sent(ConnId conn, const uint8_t* data);
  bool Close(ConnId conn);

  // TerminalPort.
  bool Send(ConnId conn, const uint8_t* data, size_t length) override;
  bool Send(ConnId conn, SendBlock data) override;
  bool Disconnect(ConnId conn) override { return server_->Disconnect(conn); }
  bool Confirm(ConnId conn) override { return server_->Confirm(conn); }
  bool PauseReceive(ConnId conn) override { return server_->PauseReceive(conn); }
  bool ResumeReceive(ConnId conn) override { return server_->ResumeReceive(conn); }

 private:
  // A large block going out over TLS: sealed a piece at a time as the
  // pieces before it are written, so that the host holds a few pieces of
  // records at once rather than a second copy of the block, and no request
  // worker waits for a slow terminal.
  struct Outgoing {
    explicit Outgoing(SendBlock block) : block(std::move(block)) {}
    SendBlock block;
    size_t sealed = 0;                    // bytes of the block sealed so far
    std::deque<const uint8_t*> inFlight;  // the records of the pieces not yet written, oldest first
  };

  struct Entry {
    Entry(std::shared_ptr<const TlsContext> tls, bool plainAllowed) : link(std::move(tls), plainAllowed) {}
    Mutex mutex;
    TerminalLink link GUARDED_BY(mutex);
    std::unique_ptr<Outgoing> outgoing GUARDED_BY(mutex);
  };
  using EntryPtr = std::shared_ptr<Entry>;

  // How much of a large block is sealed at a time (each piece is one send,
  // and one OnSend line in the log), and how many pieces are out at once.
  static constexpr size_t kSealStep = 2 << 20;
  static constexpr size_t kPiecesInFlight = 3;

  // Entries spread over shards by connection ID, as the request path's own
  // table is: every receive and send looks its connection up.
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    Mutex mutex;
    std::map<ConnId, EntryPtr> entries GUARDED_BY(mutex);
  };

  EntryPtr Find(ConnId conn);
  EntryPtr FindOrAdd(ConnId conn);
  // Seals `length` bytes and sends the records.
  bool SealAndSend(ConnId conn, Entry& entry, const uint8_t* data, size_t length) REQUIRES(entry.mutex);
  // Seals and sends the outgoing block's next pieces, until `inFlight` are
  // out and not yet written.
  bool SealMore(ConnId conn, Entry& entry, size_t inFlight) REQUIRES(entry.mutex);

  TcpServer* const server_;
  const std::shared_ptr<const TlsContext> tls_;
  const bool plainAllowed_;
  TerminalConnections* terminals_ = nullptr;  // set once before the server starts
  std::array<Shard, kShards> shards_;
};

}  // namespace vantu
