/*
 * Connects to the host service, identifies this client, verifies accounts and downloads the
 * offline database, over a socket kit whose event callbacks run on the kit's thread. Each public
 * operation enters an operation gate, sends a packet and waits through the WaitPump until a flag
 * set by a callback (OnConnect, OnReceive, OnClose, OnError) is true or the connection has ended;
 * each callback calls pump_.Notify so the wait looks again. Received bytes are decrypted first
 * when a TLS session is active, then fed to a per-connection HostFrameReader under receiveMutex_;
 * answers are handled after that lock is released, while a database frame streams into an
 * OfflineDatabaseDownload. tlsMutex_ guards the TLS session and held handshake bytes, hostMutex_
 * the current host.
 */
#include "component/hostclient/HPSocketClient.h"

#include <glog/logging.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "component/hostclient/HostAnswerReader.h"
#include "component/hostclient/HostClientTrace.h"
#include "protocol/Frame.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {

namespace {

using Clock = std::chrono::steady_clock;

// The connect call returns at once; OnConnect reports the connection.
constexpr bool kAsyncConnect = true;

// Only records with an address and a port in 1..65535 are tried; Connect's cast of the port to
// uint16_t relies on this range.
bool UsableRecord(const HostRecord& host) { return !host.ip.empty() && host.port > 0 && host.port <= 65535; }

// What the system has said since the first version when the database
// cannot be written.
void ReportFileOpenError() {
  std::fputs("File Open Error\n", stdout);
  std::fflush(stdout);
}

}  // namespace

// What one receive event of a connection finds in its bytes: answers are
// collected for the caller, a database goes to its file. Runs on the kit's
// thread with receiveMutex_ held.
class HPSocketClient::ConnectionReceiver : public HostFrameReader::Receiver {
 public:
  // Holds references only: it lives for one call of reader.Take and points into that connection's
  // state and TakeFrames' answer vector.
  ConnectionReceiver(HPSocketClient& client, ConnId conn, ConnectionState& state,
                     std::vector<std::unique_ptr<Packet>>* answers)
      : client_(client), conn_(conn), state_(state), answers_(answers) {}

  // Answers are only collected here; TakeFrames handles them after receiveMutex_ is released. A
  // null packet is traced but not kept.
  void OnAnswer(std::unique_ptr<Packet> packet, uint32_t frameLength) override {
    client_trace::SocketEvent(conn_, "OnReceive", client_trace::BytesDetail(frameLength));
    if (packet) answers_->push_back(std::move(packet));
  }

  // false refuses the database and the connection is closed; true lets the reader go on through
  // the body, which is written only while state_.download is set.
  bool OnDatabaseBegin(uint32_t bodyLength) override {
    client_.receiveMutex_.AssertHeld();  // the receive event holds it around the reader
    DatabaseWait& wait = client_.databaseWait_;
    // A database is taken only while RequestDatabase has a wait open for this same connection.
    if (!wait.open || wait.conn != conn_) {
      LOG(WARNING) << "Offline database from the host that nobody asked for (" << bodyLength
                   << " bytes): dropped, connection closed";
      return false;
    }
    // Cleared at once, so a second database frame answering the same request is refused.
    wait.open = false;  // one database per request
    state_.download = std::make_unique<OfflineDatabaseDownload>();
    switch (state_.download->Begin(wait.folder, bodyLength)) {
      case OfflineDatabaseDownload::Start::kWriting:
        // Restarts the inactivity clock, so WaitForDatabase counts from the frame's arrival.
        client_.NoteDatabaseProgress();
        return true;
      case OfflineDatabaseDownload::Start::kNoRoom:
        LOG(ERROR) << "Not enough free space for the offline database in " << wait.folder << ": " << bodyLength
                   << " bytes needed, " << state_.download->freeSpace() << " free";
        break;
      case OfflineDatabaseDownload::Start::kCannotWrite:
        break;
    }
    // Its body is read past, so that the connection stays usable.
    Fail();
    // Fail has dropped the download, so OnDatabaseBytes skips the rest and OnDatabaseEnd does
    // nothing; the requester was already released by DatabaseDone.
    return true;
  }

  void OnDatabaseBytes(const uint8_t* data, size_t size) override {
    // No download means the body is being read past after a failure.
    if (!state_.download) return;
    // Each written chunk pushes WaitForDatabase's inactivity deadline forward.
    client_.NoteDatabaseProgress();
    if (state_.download->Append(data, size)) return;
    LOG(ERROR) << "Offline database write failure: " << std::strerror(errno);
    Fail();
  }

  void OnDatabaseEnd(uint32_t frameLength) override {
    client_trace::SocketEvent(conn_, "OnReceive", client_trace::BytesDetail(frameLength));
    if (!state_.download) return;
    // While Finish runs, WaitForDatabase extends its deadline instead of giving up during a slow
    // final write.
    client_.databaseFinishing_ = true;
    const bool placed = state_.download->Finish();
    // The download goes whether or not it was placed; the wait ends either way through
    // DatabaseDone.
    state_.download.reset();
    client_.databaseFinishing_ = false;
    if (!placed) {
      LOG(ERROR) << "Offline database write failure: " << std::strerror(errno);
      ReportFileOpenError();
    }
    client_.DatabaseDone();
  }

 private:
  // The database cannot be written: what was written goes, the wait ends.
  void Fail() {
    state_.download.reset();
    ReportFileOpenError();
    // Ends the requester's wait at once instead of letting it run to the inactivity limit.
    client_.DatabaseDone();
  }

  HPSocketClient& client_;
  const ConnId conn_;
  ConnectionState& state_;
  // Points at a vector on TakeFrames' stack.
  std::vector<std::unique_ptr<Packet>>* const answers_;
};

// client_(this) makes this object the kit's listener for the callbacks below; gate_ uses the same
// pump as the waits. With a null tlsContext_, TryTls sends no hello and reports kNotTls.
HPSocketClient::HPSocketClient(WaitPump& pump, uint32_t maxDatabaseFrame, const HostClientWaits& waits)
    : pump_(pump),
      maxDatabaseFrame_(maxDatabaseFrame),
      waits_(waits),
      gate_(pump),
      tlsContext_(TlsContext::ForClient()),
      client_(this) {}

HPSocketClient::~HPSocketClient() = default;

// A second operation started on the same thread while one is waiting (the main thread keeps
// running events during a wait) is refused rather than interleaved.
void HPSocketClient::RefuseNested(const char* operation) {
  LOG(WARNING) << "Host client busy: " << operation << " refused inside another operation on the same thread";
}

void HPSocketClient::ConnectToHost(const HostRecord& host, HostKeyPolicy* keys) { ConnectToHosts({host}, keys); }

// Hosts are tried in order and the first that passes identification becomes the current host;
// until then, and when none does, the current host is an empty record.
void HPSocketClient::ConnectToHosts(const std::vector<HostRecord>& hosts, HostKeyPolicy* keys) {
  OperationPass pass(gate_);
  if (!pass.entered()) {
    RefuseNested("ConnectToHosts");
    return;
  }
  SetCurrentHost(HostRecord());
  for (const HostRecord& host : hosts) {
    if (!UsableRecord(host)) continue;
    // With a key policy TLS comes first: a host with no connection or a refused key is skipped,
    // one without TLS gets a plain link only when the policy allows it. Without a policy only
    // plain links are tried.
    if (keys != nullptr) {
      const TlsOutcome outcome = TryTls(host, *keys);
      if (outcome == TlsOutcome::kAccepted) {
        if (Identify()) {
          SetCurrentHost(host);
          return;
        }
        // An accepted TLS link whose identification fails moves on to the next host without a
        // plain attempt.
        continue;
      }
      if (outcome != TlsOutcome::kNotTls || !keys->PlainAllowed(host)) continue;
      LOG(WARNING) << "Host does not speak TLS, plain link: " << host.ip << ":" << host.port;
    }
    if (!Connect(host)) continue;
    // Also without a connection: the identification then fails at once.
    if (Identify()) {
      SetCurrentHost(host);
      return;
    }
  }
}

// true means the kit began connecting, not that it connected: a connect that times out still
// returns true, and TryTls checks connected_ while Identify then fails.
bool HPSocketClient::Connect(const HostRecord& host) {
  client_trace::ConnectAttempt(host.ip, host.port);
  // Ends the connection to a host tried before; no event of it comes after.
  client_.Stop();
  {
    // The previous host's TLS state is discarded under tlsMutex_, the lock OnReceive holds while
    // using it.
    MutexLock lock(&tlsMutex_);
    tls_.reset();
    secure_ = false;
    tlsConn_ = 0;
    held_.clear();
  }
  // Cleared before Start, because OnConnect may set connected_ from the kit's thread as soon as
  // Start is called.
  connected_ = false;
  connectionEnded_ = false;
  if (!client_.Start(host.ip, static_cast<uint16_t>(host.port), kAsyncConnect)) {
    // Marked ended so that any wait on this attempt ends at once.
    connectionEnded_ = true;
    client_trace::ConnectRefused(client_.GetLastErrorDesc(), client_.GetLastError());
    return false;
  }
  if (WaitForAnswer([this] { return connected_.load(); }, waits_.connect)) {
    client_trace::Progress(client_.GetConnectionId(), "Connect success");
  }
  return true;
}

// Every outcome but kAccepted stops the connection, so a plain attempt afterwards reconnects from
// scratch through Connect. A failed handshake sets tlsEnded_, leaves no fingerprint and gives
// kNotTls.
HPSocketClient::TlsOutcome HPSocketClient::TryTls(const HostRecord& host, HostKeyPolicy& keys) {
  if (!Connect(host) || !connected_.load()) {
    client_.Stop();
    return TlsOutcome::kNoConnection;
  }
  tlsEstablished_ = false;
  tlsEnded_ = false;
  bool started = false;
  // tls_ and tlsConn_ are set before the hello is sent, under the lock OnReceive takes, so the
  // host's reply finds the session.
  if (tlsContext_) {
    MutexLock lock(&tlsMutex_);
    tls_ = std::make_unique<TlsSession>(tlsContext_);
    tlsConn_ = client_.GetConnectionId();
    std::vector<uint8_t> hello;
    started = tls_->Start(&hello) && client_.Send(std::move(hello));
  }
  if (started) {
    // Ends when the handshake completes, the session closes, the connection ends, or
    // waits_.handshake passes.
    WaitForAnswer([this] { return tlsEstablished_.load() || tlsEnded_.load(); }, waits_.handshake);
  }
  std::string fingerprint;
  {
    MutexLock lock(&tlsMutex_);
    // Only an established session gives a fingerprint; an unfinished handshake or a host without
    // TLS leaves it "".
    if (tls_ && tls_->established()) fingerprint = tls_->PeerFingerprint();
  }
  if (fingerprint.empty()) {
    client_.Stop();
    return TlsOutcome::kNotTls;
  }
  if (!keys.AcceptKey(host, fingerprint)) {
    client_.Stop();
    return TlsOutcome::kRefused;
  }
  {
    MutexLock lock(&tlsMutex_);
    // Set only after the key was accepted; until then SendPacket sends nothing on this session.
    secure_ = true;
  }
  LOG(INFO) << "Host link over TLS: " << host.ip << ":" << host.port;
  return TlsOutcome::kAccepted;
}

HostRecord HPSocketClient::CurrentHost() const {
  MutexLock lock(&hostMutex_);
  return currentHost_;
}

void HPSocketClient::SetCurrentHost(const HostRecord& host) {
  MutexLock lock(&hostMutex_);
  currentHost_ = host;
}

bool HPSocketClient::SendAuthorize() {
  OperationPass pass(gate_);
  if (!pass.entered()) {
    RefuseNested("SendAuthorize");
    return false;
  }
  return Identify();
}

// The flags are cleared before sending so an answer to an earlier attempt cannot count. true only
// when a kHost answer arrives within waits_.identification.
bool HPSocketClient::Identify() {
  identified_ = false;
  refused_ = false;
  AuthorizePacket packet(kClientTag);
  if (!SendPacket(packet)) {
    client_trace::SendFailed(client_.GetConnectionId(), client_.GetLastError());
    return false;
  }
  client_trace::Progress(client_.GetConnectionId(), "Success Send");
  // A negative answer ends the wait as well: no better one is coming.
  WaitForAnswer([this] { return identified_.load() || refused_.load(); }, waits_.identification);
  const bool accepted = identified_.load();
  if (accepted) client_trace::Progress(client_.GetConnectionId(), "Success Verify");
  return accepted;
}

// 0 when refused as nested or when no verdict came in time, otherwise the host's verdict; with
// account.verify false it is 1 without waiting.
uint8_t HPSocketClient::VerifyAccount(const LoginAccount& account) {
  OperationPass pass(gate_);
  if (!pass.entered()) {
    RefuseNested("VerifyAccount");
    return 0;
  }
  // 0 stands for "no verdict yet"; the wait below ends on any nonzero value.
  verifyResult_ = 0;
  AccountPacket packet(account.userName, account.password, account.loginId, account.verify);
  // A refused send is not reported: the wait below then finds no verdict.
  if (SendPacket(packet)) client_trace::Progress(client_.GetConnectionId(), "Success Send");
  if (!account.verify) {
    // The host stores the account; its answer is not awaited.
    verifyResult_ = 1;
    return 1;
  }
  if (WaitForAnswer([this] { return verifyResult_.load() != 0; }, waits_.verification)) {
    client_trace::Progress(client_.GetConnectionId(), "Account success Verify");
  }
  return verifyResult_.load();
}

// The wait is opened under receiveMutex_ before the command is sent, so OnDatabaseBegin on the
// kit's thread finds it open when the answer arrives.
void HPSocketClient::RequestDatabase(const std::string& folder) {
  OperationPass pass(gate_);
  if (!pass.entered()) {
    RefuseNested("RequestDatabase");
    return;
  }
  const ConnId conn = client_.GetConnectionId();
  databaseDone_ = false;
  // Noted before the wait, so the inactivity limit counts from the request.
  NoteDatabaseProgress();
  {
    MutexLock lock(&receiveMutex_);
    databaseWait_ = DatabaseWait{true, conn, folder};
  }
  CommandPacket packet(CommandPacket::kSendDatabase);
  if (SendPacket(packet)) client_trace::Progress(conn, "Success Send");
  const bool done = WaitForDatabase();
  bool stalled = false;
  {
    MutexLock lock(&receiveMutex_);
    // Closed again, so a database arriving after this is refused.
    databaseWait_ = DatabaseWait();
    const auto state = connectionBuffers_.find(conn);
    // Stalled only when this connection's reader is still inside a database frame; a timeout
    // before any frame began leaves the connection open.
    stalled = !done && state != connectionBuffers_.end() && state->second.reader.InDatabase();
  }
  if (done) {
    client_trace::Progress(conn, "Request sqlite file success");
  } else if (stalled) {
    // Its rest could only be read past, however long that takes.
    LOG(WARNING) << "The offline database stopped arriving: given up, connection closed";
    Stop();
  }
}

// Dropping the reader state and setting connectionEnded_ before Notify ends any current wait at
// once.
void HPSocketClient::Stop() {
  if (client_.Stop()) client_trace::Stopping(client_.GetConnectionId());
  RemoveConnectionBuffer(client_.GetConnectionId());
  connectionEnded_ = true;
  pump_.Notify();
}

bool HPSocketClient::Busy() const { return gate_.Busy(); }

bool HPSocketClient::RunAfterOperation(std::function<void()> action) {
  return gate_.RunWhenLeft(std::move(action));
}

// Without TLS the frame goes as it is. With TLS the held last handshake flight is taken first and
// tls_->Send adds the encrypted frame after it, so both leave in one write.
bool HPSocketClient::SendPacket(Packet& packet) {
  std::unique_ptr<ByteBuffer> frame = EncodeFrame(packet);
  MutexLock lock(&tlsMutex_);
  if (!tls_) return client_.Send(frame->Release());
  // A TLS connection carries nothing before its key was accepted.
  std::vector<uint8_t> records;
  records.swap(held_);
  // With secure_ false nothing is sent, and the held bytes swapped out above are dropped.
  return secure_ && tls_->Send(frame->Data(), frame->Size(), &records) && client_.Send(std::move(records));
}

// The pump wait also ends when the connection ends; the answer is checked again, so an ended
// connection gives false unless the answer came first.
template <typename Arrived>
bool HPSocketClient::WaitForAnswer(Arrived arrived, timing::Millis limit) {
  pump_.WaitUntil([&] { return arrived() || connectionEnded_.load(); }, limit);
  return arrived();
}

// An inactivity limit: each pass measures waits_.database from the last progress note. With a 10 s
// limit and bytes last seen 4 s ago it waits 6 s; if bytes came meanwhile, that wait times out and
// the next pass computes a new remainder.
bool HPSocketClient::WaitForDatabase() {
  const auto over = [this] { return databaseDone_.load() || connectionEnded_.load(); };
  for (;;) {
    // databaseProgress_ holds a steady_clock tick count; it is turned back into a time point here.
    const Clock::time_point lastProgress{Clock::duration(databaseProgress_.load())};
    // Rounded up, so a remainder under a millisecond waits 1 ms instead of rounding to 0 and
    // giving up early.
    auto left = std::chrono::ceil<timing::Millis>(lastProgress + waits_.database - Clock::now());
    // Putting the file in place takes what the disk takes.
    if (left.count() <= 0 && databaseFinishing_.load()) left = waits_.database;
    if (left.count() <= 0) return databaseDone_.load();
    // The pump returns true once the database is done or the connection ended; databaseDone_ tells
    // which.
    if (pump_.WaitUntil(over, left)) return databaseDone_.load();
  }
}

// A raw tick count, so it fits an atomic shared with the kit's thread.
void HPSocketClient::NoteDatabaseProgress() { databaseProgress_ = Clock::now().time_since_epoch().count(); }

void HPSocketClient::DatabaseDone() {
  databaseDone_ = true;
  pump_.Notify();
}

// Runs on the kit's thread: sets the flag Connect waits for and creates the connection's reader
// state before waking the waiter.
HandleResult HPSocketClient::OnConnect(ConnId conn) {
  connected_ = true;
  std::string address;
  uint16_t port = 0;
  client_.GetLocalAddress(&address, &port);
  client_trace::SocketEvent(conn, "OnConnect", "local address: " + address + ":" + std::to_string(port));
  AddConnectionBuffer(conn);
  pump_.Notify();
  return HR_OK;
}

// For the TLS connection the bytes are decrypted and only the plain bytes go to TakeFrames; any
// other connection's bytes pass as they are. A closed session makes the result HR_ERROR even when
// its frames were readable.
HandleResult HPSocketClient::OnReceive(ConnId conn, const uint8_t* data, size_t length) {
  std::vector<uint8_t> plain;
  bool sessionOpen = true;
  {
    MutexLock lock(&tlsMutex_);
    if (tls_ && conn == tlsConn_) {
      std::vector<uint8_t> output;
      sessionOpen = tls_->Receive(data, length, &plain, &output);
      if (tls_->established() && !tlsEstablished_.load()) {
        // The handshake's last flight leaves with the first request: two
        // small writes back to back would wait for the host's delayed
        // acknowledgement (Nagle), some 40 ms a login.
        held_ = std::move(output);
        output.clear();
        tlsEstablished_ = true;
      }
      // Handshake replies go out at once, except the final flight, which waits in held_.
      if (!output.empty()) client_.Send(std::move(output));
      if (!sessionOpen) {
        if (tls_->status() == TlsSession::Status::kFailed) {
          LOG(WARNING) << "TLS session with the host failed: " << tls_->failure();
        }
        tlsEnded_ = true;
      }
      // Woken on every TLS receive, so TryTls's wait sees tlsEstablished_ or tlsEnded_.
      pump_.Notify();
      // plain lives to the end of the function, so `data` stays valid after the lock scope closes.
      data = plain.data();
      length = plain.size();
    }
  }
  const HandleResult result = TakeFrames(conn, data, length);
  return sessionOpen ? result : HR_ERROR;
}

// Zero bytes, such as a TLS record that carried only handshake data, do nothing.
HandleResult HPSocketClient::TakeFrames(ConnId conn, const uint8_t* data, size_t length) {
  if (length == 0) return HR_OK;
  // Every complete answer is taken now: one that came in the same segment
  // as another must not wait for more bytes to be noticed.
  std::vector<std::unique_ptr<Packet>> answers;
  HostFrameReader::Verdict verdict;
  {
    MutexLock lock(&receiveMutex_);
    ConnectionState& state = StateOf(conn);
    ConnectionReceiver receiver(*this, conn, state, &answers);
    verdict = state.reader.Take(data, length, receiver);
  }
  // Handled outside receiveMutex_, after the whole segment was read.
  for (const std::unique_ptr<Packet>& packet : answers) HandlePacket(*packet);
  switch (verdict) {
    case HostFrameReader::Verdict::kReadable:
      return HR_OK;
    case HostFrameReader::Verdict::kBadLength:
      LOG(WARNING) << "Implausible frame length from the host, connection closed";
      return HR_ERROR;
    case HostFrameReader::Verdict::kRefusedDatabase:
      return HR_ERROR;  // said when refused
  }
  // Reached only with a verdict outside the enum.
  return HR_ERROR;
}

// A "not host" answer and a refused identification both set refused_, ending Identify's wait with
// false. The waiter is woken even for an answer of no known kind.
void HPSocketClient::HandlePacket(const Packet& packet) {
  const HostAnswer answer = ReadHostAnswer(packet);
  switch (answer.kind) {
    case HostAnswer::Kind::kHost:
      identified_ = true;
      break;
    case HostAnswer::Kind::kNotHost:
    case HostAnswer::Kind::kIdentificationRefused:
      refused_ = true;
      break;
    case HostAnswer::Kind::kVerdict:
      verifyResult_ = answer.verdict;
      break;
    case HostAnswer::Kind::kNone:
      break;
  }
  pump_.Notify();
}

HandleResult HPSocketClient::OnSend(ConnId conn, const uint8_t* data, size_t length) {
  (void)data;
  client_trace::SocketEvent(conn, "OnSend", client_trace::BytesDetail(length));
  return HR_OK;
}

// Dropping the reader state also drops a database still arriving on this connection.
HandleResult HPSocketClient::OnClose(ConnId conn) {
  RemoveConnectionBuffer(conn);
  client_trace::SocketEvent(conn, "OnClose");
  ConnectionEnded(conn);
  return HR_OK;
}

HandleResult HPSocketClient::OnError(ConnId conn, SocketOperation operation, int errorCode) {
  RemoveConnectionBuffer(conn);
  client_trace::SocketEvent(
      conn, "OnError", "OP: " + std::to_string(static_cast<int>(operation)) + ", CODE: " + std::to_string(errorCode));
  ConnectionEnded(conn);
  return HR_OK;
}

// Only the current connection's end sets connectionEnded_; every call wakes the waiter.
void HPSocketClient::ConnectionEnded(ConnId conn) {
  // The kit delivers no event of an earlier connection once the next has
  // started; the check keeps that true should the kit ever change.
  if (conn == client_.GetConnectionId()) connectionEnded_ = true;
  pump_.Notify();
}

// try_emplace builds a state from maxDatabaseFrame_ only when none exists. OnConnect creates it,
// so the first receive on a connection finds it and logs the warning, once per connection. The
// caller must hold receiveMutex_.
HPSocketClient::ConnectionState& HPSocketClient::StateOf(ConnId conn) {
  auto found = connectionBuffers_.try_emplace(conn, maxDatabaseFrame_);
  // Once per connection, however often its bytes arrive.
  if (!found.second && !found.first->second.foundWarned) {
    found.first->second.foundWarned = true;
    LOG(WARNING) << "Have found bytebuffer";
  }
  return found.first->second;
}

void HPSocketClient::AddConnectionBuffer(ConnId conn) {
  MutexLock lock(&receiveMutex_);
  StateOf(conn);
}

// Nothing to erase when, for example, Stop follows an OnClose that already removed the state.
void HPSocketClient::RemoveConnectionBuffer(ConnId conn) {
  MutexLock lock(&receiveMutex_);
  // A database still arriving on it is dropped with it.
  if (connectionBuffers_.erase(conn) == 0) LOG(WARNING) << "Not found bytebuffer";
}

}  // namespace vantu
