#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/hostclient/HostClientTimetable.h"
#include "component/hostclient/LoginAccount.h"
#include "component/hostclient/OperationGate.h"
#include "component/hostclient/WaitPump.h"
#include "config/DataProc.h"
#include "net/TcpClient.h"
#include "net/TcpClientListener.h"
#include "protocol/ByteBuffer.h"
#include "protocol/Packet.h"

namespace vantu {

// The component's client of the office host: connects to a host, identifies
// itself, hands an account over for storage or verification, and fetches the
// host's offline database into a folder. One per process, owned by the
// component.
//
// Waiting: an operation that waits for an answer waits on its caller's
// thread through the WaitPump (the main thread keeps running its events),
// at most as long as its limit (HostClientWaits), and ends the moment the
// answer arrives, or at once when the connection ends (the result is then
// what the limit would have given).
//
// Threads: the operations may be called from any thread except the kit's;
// the kit's events run on its own thread. ConnectToHosts, ConnectToHost,
// SendAuthorize, VerifyAccount and RequestDatabase run one at a time: a
// second caller waits (through the pump) until the first has finished. A
// call made from inside such a wait on the thread that is waiting (an event
// the main thread runs meanwhile) is refused at once with a WARNING line and
// the operation's failure result; Busy tells callers such as the heartbeat
// to skip instead. Stop and CurrentHost never wait for another operation.
//
// Lifetime: the pump must outlive the client. REQUIRES: no operation is in
// progress when the client is destroyed; the destructor ends the connection.
class HPSocketClient : private TcpClientListener {
 public:
  // The largest frame the client takes from a host: a database snapshot
  // travels as one frame, and a real office's is far below this. A frame
  // that claims to be longer (or shorter than its header) ends the
  // connection. Receiving a database takes about three times its size in
  // memory for a moment (receive buffer, packet, file data).
  static constexpr uint32_t kDefaultMaxFrameLength = 1u << 30;  // 1 GiB

  explicit HPSocketClient(WaitPump& pump, uint32_t maxFrameLength = kDefaultMaxFrameLength,
                          const HostClientWaits& waits = HostClientWaits());
  ~HPSocketClient() override;

  HPSocketClient(const HPSocketClient&) = delete;
  HPSocketClient& operator=(const HPSocketClient&) = delete;

  // Tries the hosts in order (records with an empty address or a port
  // outside 1..65535 are skipped): connects, waits for the connection, and
  // identifies. CurrentHost is the first that answered "VANTUHOST", or empty
  // when none did. The connection of the last host tried may stay open.
  void ConnectToHosts(const std::vector<HostRecord>& hosts);
  void ConnectToHost(const HostRecord& host);

  // The host the client is connected and identified with; empty address
  // when none. Not cleared by a connection that ends (the heartbeat finds
  // that out).
  HostRecord CurrentHost() const;

  // The identification exchange on the current connection (also the
  // heartbeat): true when the host answered "VANTUHOST" in time.
  bool SendAuthorize();

  // Sends the account. With `verify` true, waits for the host's verdict and
  // returns its result code (1, 4, 5 or 6), or 0 when none came in time.
  // With `verify` false the host only stores it: 1 at once.
  uint8_t VerifyAccount(const LoginAccount& account);

  // Asks the host for the offline database and waits until it has arrived
  // and was written as `folder`/pelmo_offline.db (or could not be written:
  // "File Open Error" on standard output), or the wait's limit passed. The
  // caller is not told which.
  void RequestDatabase(const std::string& folder);

  // Ends the connection at once and wakes a waiting operation, without
  // waiting for it to finish.
  void Stop();

  // Whether an operation is in progress.
  bool Busy() const;

 private:
  // TcpClientListener: run on the kit's thread.
  HandleResult OnConnect(ConnId conn) override;
  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override;
  HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) override;
  HandleResult OnClose(ConnId conn) override;
  HandleResult OnError(ConnId conn, SocketOperation operation, int errorCode) override;

  // The identification exchange. REQUIRES: the gate is held.
  bool Identify();
  // Encodes the packet's frame and queues it; false when the kit refuses.
  bool SendPacket(Packet& packet);
  // Waits until `arrived` holds or the connection ended, at most `limit`.
  // Whether `arrived` holds at the end.
  template <typename Arrived>
  bool WaitForAnswer(Arrived arrived, timing::Millis limit);
  void HandlePacket(Packet& packet);
  void StoreDatabase(const SqliteFilePacket& packet);
  void AddConnectionBuffer(ConnId conn);
  void RemoveConnectionBuffer(ConnId conn);
  // The final event of `conn` came: a wait on it ends.
  void ConnectionEnded(ConnId conn);
  void SetCurrentHost(const HostRecord& host);
  // The WARNING line of a nested call that was refused.
  static void RefuseNested(const char* operation);

  // Constant after construction.
  WaitPump& pump_;
  const uint32_t maxFrameLength_;
  const HostClientWaits waits_;

  OperationGate gate_;

  // Set by the events, read by the waiting operation.
  std::atomic<bool> answered_{false};      // connected, identified, or the database arrived
  std::atomic<bool> refused_{false};       // the identification was answered negatively
  std::atomic<uint8_t> verifyResult_{0};   // the last verdict; 0 while none has come
  std::atomic<bool> connectionEnded_{true};  // the current connection (or attempt) has ended

  mutable std::mutex hostMutex_;
  HostRecord currentHost_;  // guarded by hostMutex_

  std::mutex buffersMutex_;
  std::map<ConnId, ByteBuffer> connectionBuffers_;  // guarded by buffersMutex_
  std::string databaseFolder_;                      // guarded by buffersMutex_

  // Last: destroyed first, so that no event reaches the members above once
  // they are gone.
  TcpClient client_;
};

}  // namespace vantu
