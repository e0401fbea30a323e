#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/hostclient/HostClientTimetable.h"
#include "component/hostclient/HostFrameReader.h"
#include "component/hostclient/HostKeyPolicy.h"
#include "component/hostclient/LoginAccount.h"
#include "component/hostclient/OfflineDatabaseFile.h"
#include "component/hostclient/OperationGate.h"
#include "component/hostclient/WaitPump.h"
#include "config/DataProc.h"
#include "net/TcpClient.h"
#include "net/TcpClientListener.h"
#include "net/tls/TlsSession.h"
#include "platform/Mutex.h"
#include "protocol/Packet.h"

namespace vantu {

// The component's client of the office host: connects to a host, identifies
// itself, hands an account over for storage or verification, and fetches the
// host's offline database into a folder. One per process, owned by the
// component.
//
// What a host sends is outside input: a frame is judged by its header the
// moment it arrives (HostFrameReader: answers of at most 4 KiB; a database
// frame of at most the database limit, and only while RequestDatabase waits
// for it on that connection); anything else closes the connection. A
// database goes straight into its file as it arrives, so the client's memory
// stays flat whatever the database's size.
//
// Two versions of the link: the plain one, and TLS 1.3 carrying the same
// frames, with the host recognised by its certificate's fingerprint (the
// terminal's pins; HostKeyPolicy decides). A connection keeps the version it
// was opened with: every later operation on it (the account hand-over, the
// heartbeat, the database) speaks that version, and nothing is sent on a TLS
// connection before its handshake is done and its key accepted.
//
// Waiting: an operation that waits for an answer waits on its caller's
// thread through the WaitPump (the main thread keeps running its events),
// at most as long as its limit (HostClientWaits), and ends the moment the
// answer arrives, or at once when the connection ends (the result is then
// what the limit would have given). The database's limit is the longest
// silence: a transfer that goes on may take longer, one that stops is given
// up and its connection closed.
//
// Threads: the operations may be called from any thread except the kit's;
// the kit's events run on its own thread. ConnectToHosts, ConnectToHost,
// SendAuthorize, VerifyAccount and RequestDatabase run one at a time: a
// second caller waits (through the pump) until the first has finished. A
// call made from inside such a wait on the thread that is waiting (an event
// the main thread runs meanwhile) is refused at once with a WARNING line and
// the operation's failure result; Busy tells callers such as the heartbeat
// to skip instead, and RunAfterOperation lets such an event do its work
// once the operation has ended. Stop and CurrentHost never wait for another
// operation.
//
// Lifetime: the pump must outlive the client. REQUIRES: no operation is in
// progress when the client is destroyed; the destructor ends the connection.
class HPSocketClient : private TcpClientListener {
 public:
  explicit HPSocketClient(WaitPump& pump, uint32_t maxDatabaseFrame = HostFrameReader::kDefaultMaxDatabaseFrame,
                          const HostClientWaits& waits = HostClientWaits());
  ~HPSocketClient() override;

  HPSocketClient(const HPSocketClient&) = delete;
  HPSocketClient& operator=(const HPSocketClient&) = delete;

  // Tries the hosts in order (records with an empty address or a port
  // outside 1..65535 are skipped): connects, waits for the connection, and
  // identifies. CurrentHost is the first that answered "VANTUHOST", or empty
  // when none did. The connection of the last host tried may stay open.
  //
  // Without `keys` every host is spoken to over the plain link. With them,
  // over TLS first: a host whose key `keys` refuses is skipped (nothing was
  // sent to it); a host that does not complete the handshake within the
  // handshake wait (a host of the first version closes the connection) is
  // tried again over the plain link only when `keys` allows it for that host.
  void ConnectToHosts(const std::vector<HostRecord>& hosts, HostKeyPolicy* keys = nullptr);
  void ConnectToHost(const HostRecord& host, HostKeyPolicy* keys = nullptr);

  // The host the client is connected and identified with; empty address
  // when none. Not cleared by a connection that ends (the heartbeat finds
  // that out).
  HostRecord CurrentHost() const;

  // The identification exchange on the current connection (also the
  // heartbeat): true when the host answered "VANTUHOST" in time. Only the
  // identification answer counts, never another frame.
  bool SendAuthorize();

  // Sends the account. With `verify` true, waits for the host's verdict and
  // returns its result code (1, 4, 5 or 6), or 0 when none came in time.
  // With `verify` false the host only stores it: 1 at once.
  uint8_t VerifyAccount(const LoginAccount& account);

  // Asks the host for the offline database and waits until it has arrived
  // and was put in place as `folder`/pelmo_offline.db (or could not be
  // written: "File Open Error" on standard output), or nothing of it came
  // for the wait's limit. Before the first byte is written the folder's file
  // system must have room for the whole database (an ERROR line otherwise).
  // The caller is not told which. Only while this waits is a database taken
  // from the host, into this folder, once.
  void RequestDatabase(const std::string& folder);

  // Ends the connection at once and wakes a waiting operation, without
  // waiting for it to finish. A database still arriving is dropped.
  void Stop();

  // Whether an operation is in progress.
  bool Busy() const;

  // For an event that runs inside an operation's wait on the thread that
  // waits: runs `action` on this thread right after that operation has
  // ended, and returns true. false, without running it, when no operation
  // of this thread is in progress (the caller may use the client now).
  bool RunAfterOperation(std::function<void()> action);

 private:
  class ConnectionReceiver;

  // What the events keep for one connection (the receive buffer of each
  // connection).
  struct ConnectionState {
    explicit ConnectionState(uint32_t maxDatabaseFrame) : reader(maxDatabaseFrame) {}
    HostFrameReader reader;
    bool foundWarned = false;                           // "Have found bytebuffer" was logged
    std::unique_ptr<OfflineDatabaseDownload> download;  // the database being written, if any
  };

  // The database RequestDatabase waits for.
  struct DatabaseWait {
    bool open = false;  // until the database frame begins or the wait ends
    ConnId conn = 0;
    std::string folder;
  };

  // TcpClientListener: run on the kit's thread.
  HandleResult OnConnect(ConnId conn) override;
  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override;
  HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) override;
  HandleResult OnClose(ConnId conn) override;
  HandleResult OnError(ConnId conn, SocketOperation operation, int errorCode) override;

  // What a TLS attempt on a host came to.
  enum class TlsOutcome { kAccepted, kRefused, kNotTls, kNoConnection };

  // Ends any earlier connection, connects to `host` and waits for the
  // connection (connected_ tells whether it came); the new connection speaks
  // the plain link until TryTls starts a session on it. false when the kit
  // refused to start the attempt. REQUIRES: the gate is held.
  bool Connect(const HostRecord& host);
  // Connects to `host` and runs the TLS handshake; asks `keys` about the
  // host's key. Anything but kAccepted leaves no connection open.
  TlsOutcome TryTls(const HostRecord& host, HostKeyPolicy& keys);
  // The identification exchange. REQUIRES: the gate is held.
  bool Identify();
  // Encodes the packet's frame and queues it; false when the kit refuses.
  bool SendPacket(Packet& packet);
  // Waits until `arrived` holds or the connection ended, at most `limit`.
  // Whether `arrived` holds at the end.
  template <typename Arrived>
  bool WaitForAnswer(Arrived arrived, timing::Millis limit);
  // Waits until the database is done or the connection ended, or nothing of
  // it came for the database limit. Whether it is done.
  bool WaitForDatabase();
  void NoteDatabaseProgress();
  // The database wait ends: the file is in place, or it cannot be.
  void DatabaseDone();
  // The frames among a connection's plain bytes.
  HandleResult TakeFrames(ConnId conn, const uint8_t* data, size_t length);
  void HandlePacket(const Packet& packet);
  // The connection's state, made when missing.
  ConnectionState& StateOf(ConnId conn) REQUIRES(receiveMutex_);
  void AddConnectionBuffer(ConnId conn);
  void RemoveConnectionBuffer(ConnId conn);
  // The final event of `conn` came: a wait on it ends.
  void ConnectionEnded(ConnId conn);
  void SetCurrentHost(const HostRecord& host);
  // The WARNING line of a nested call that was refused.
  static void RefuseNested(const char* operation);

  // Constant after construction.
  WaitPump& pump_;
  const uint32_t maxDatabaseFrame_;
  const HostClientWaits waits_;

  OperationGate gate_;

  // Set by the events, read by the waiting operation.
  std::atomic<bool> connected_{false};       // the connection attempt succeeded
  std::atomic<bool> identified_{false};      // the host answered the identification with its tag
  std::atomic<bool> refused_{false};         // the identification was answered negatively
  std::atomic<uint8_t> verifyResult_{0};     // the last verdict; 0 while none has come
  std::atomic<bool> databaseDone_{false};    // the database is in place, or cannot be
  std::atomic<bool> databaseFinishing_{false};  // its last byte came; it is being put in place
  std::atomic<std::chrono::steady_clock::rep> databaseProgress_{0};  // when its last bytes came
  std::atomic<bool> connectionEnded_{true};  // the current connection (or attempt) has ended

  mutable Mutex hostMutex_;
  HostRecord currentHost_ GUARDED_BY(hostMutex_);

  // Made once; null when the library cannot make a context (TLS attempts
  // then fail like a host of the first version).
  const std::shared_ptr<const TlsContext> tlsContext_;
  std::atomic<bool> tlsEstablished_{false};  // the current TLS handshake is done
  std::atomic<bool> tlsEnded_{false};        // the current TLS session failed or was closed
  // The TLS session of the current connection; null on the plain link. Its
  // records are sealed and sent under the lock, so that they leave in order.
  // Never held across a call that waits for the kit's events (Stop).
  mutable Mutex tlsMutex_;
  ConnId tlsConn_ GUARDED_BY(tlsMutex_) = 0;
  std::unique_ptr<TlsSession> tls_ GUARDED_BY(tlsMutex_);
  bool secure_ GUARDED_BY(tlsMutex_) = false;          // the key was accepted
  std::vector<uint8_t> held_ GUARDED_BY(tlsMutex_);    // the handshake's end, sent with the first request

  Mutex receiveMutex_;
  std::map<ConnId, ConnectionState> connectionBuffers_ GUARDED_BY(receiveMutex_);
  DatabaseWait databaseWait_ GUARDED_BY(receiveMutex_);

  // Last: destroyed first, so that no event reaches the members above once
  // they are gone.
  TcpClient client_;
};

}  // namespace vantu
