#include "component/hostclient/HPSocketClient.h"

#include <glog/logging.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "component/hostclient/HostAnswerReader.h"
#include "component/hostclient/HostClientTrace.h"
#include "component/hostclient/OfflineDatabaseFile.h"
#include "protocol/Frame.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {

namespace {

// The connect call returns at once; OnConnect reports the connection.
constexpr bool kAsyncConnect = true;

bool UsableRecord(const HostRecord& host) { return !host.ip.empty() && host.port > 0 && host.port <= 65535; }

}  // namespace

HPSocketClient::HPSocketClient(WaitPump& pump, uint32_t maxFrameLength, const HostClientWaits& waits)
    : pump_(pump), maxFrameLength_(maxFrameLength), waits_(waits), gate_(pump), client_(this) {}

HPSocketClient::~HPSocketClient() = default;

void HPSocketClient::RefuseNested(const char* operation) {
  LOG(WARNING) << "Host client busy: " << operation << " refused inside another operation on the same thread";
}

void HPSocketClient::ConnectToHost(const HostRecord& host) { ConnectToHosts({host}); }

void HPSocketClient::ConnectToHosts(const std::vector<HostRecord>& hosts) {
  OperationPass pass(gate_);
  if (!pass.entered()) {
    RefuseNested("ConnectToHosts");
    return;
  }
  SetCurrentHost(HostRecord());
  for (const HostRecord& host : hosts) {
    answered_ = false;
    if (!UsableRecord(host)) continue;
    client_trace::ConnectAttempt(host.ip, host.port);
    // Ends the connection to a host tried before; no event of it comes after.
    client_.Stop();
    connectionEnded_ = false;
    if (!client_.Start(host.ip, static_cast<uint16_t>(host.port), kAsyncConnect)) {
      connectionEnded_ = true;
      client_trace::ConnectRefused(client_.GetLastErrorDesc(), client_.GetLastError());
      continue;
    }
    if (WaitForAnswer([this] { return answered_.load(); }, waits_.connect)) {
      client_trace::Progress(client_.GetConnectionId(), "Connect success");
    }
    // Also without a connection: the identification then fails at once.
    if (Identify()) {
      SetCurrentHost(host);
      return;
    }
  }
}

HostRecord HPSocketClient::CurrentHost() const {
  std::lock_guard<std::mutex> lock(hostMutex_);
  return currentHost_;
}

void HPSocketClient::SetCurrentHost(const HostRecord& host) {
  std::lock_guard<std::mutex> lock(hostMutex_);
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

bool HPSocketClient::Identify() {
  answered_ = false;
  refused_ = false;
  AuthorizePacket packet(kClientTag);
  if (!SendPacket(packet)) {
    client_trace::SendFailed(client_.GetConnectionId(), client_.GetLastError());
    return false;
  }
  client_trace::Progress(client_.GetConnectionId(), "Success Send");
  // A negative answer ends the wait as well: no better one is coming.
  WaitForAnswer([this] { return answered_.load() || refused_.load(); }, waits_.identification);
  bool accepted = answered_.load();
  if (accepted) client_trace::Progress(client_.GetConnectionId(), "Success Verify");
  return accepted;
}

uint8_t HPSocketClient::VerifyAccount(const LoginAccount& account) {
  OperationPass pass(gate_);
  if (!pass.entered()) {
    RefuseNested("VerifyAccount");
    return 0;
  }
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

void HPSocketClient::RequestDatabase(const std::string& folder) {
  OperationPass pass(gate_);
  if (!pass.entered()) {
    RefuseNested("RequestDatabase");
    return;
  }
  answered_ = false;
  {
    std::lock_guard<std::mutex> lock(buffersMutex_);
    databaseFolder_ = folder;
  }
  CommandPacket packet(CommandPacket::kSendDatabase);
  if (SendPacket(packet)) client_trace::Progress(client_.GetConnectionId(), "Success Send");
  if (WaitForAnswer([this] { return answered_.load(); }, waits_.database)) {
    client_trace::Progress(client_.GetConnectionId(), "Request sqlite file success");
  }
}

void HPSocketClient::Stop() {
  if (client_.Stop()) client_trace::Stopping(client_.GetConnectionId());
  RemoveConnectionBuffer(client_.GetConnectionId());
  connectionEnded_ = true;
  pump_.Notify();
}

bool HPSocketClient::Busy() const { return gate_.Busy(); }

bool HPSocketClient::SendPacket(Packet& packet) {
  std::unique_ptr<ByteBuffer> frame = EncodeFrame(packet);
  return client_.Send(frame->Release());
}

template <typename Arrived>
bool HPSocketClient::WaitForAnswer(Arrived arrived, timing::Millis limit) {
  pump_.WaitUntil([&] { return arrived() || connectionEnded_.load(); }, limit);
  return arrived();
}

HandleResult HPSocketClient::OnConnect(ConnId conn) {
  answered_ = true;
  std::string address;
  uint16_t port = 0;
  client_.GetLocalAddress(&address, &port);
  client_trace::SocketEvent(conn, "OnConnect", "local address: " + address + ":" + std::to_string(port));
  AddConnectionBuffer(conn);
  pump_.Notify();
  return HR_OK;
}

HandleResult HPSocketClient::OnReceive(ConnId conn, const uint8_t* data, size_t length) {
  client_trace::SocketEvent(conn, "OnReceive", client_trace::BytesDetail(length));
  AddConnectionBuffer(conn);
  // Every complete frame is taken now: an answer that came in the same
  // segment as another must not wait for more bytes to be noticed.
  std::vector<std::unique_ptr<Packet>> packets;
  bool badLength = false;
  {
    std::lock_guard<std::mutex> lock(buffersMutex_);
    ByteBuffer& buffer = connectionBuffers_.try_emplace(conn, ByteBuffer::kDefaultCapacity).first->second;
    badLength = !TakeHostFrames(buffer, data, length, maxFrameLength_, &packets);
  }
  for (const std::unique_ptr<Packet>& packet : packets) HandlePacket(*packet);
  if (badLength) {
    // A length no frame can have: what follows cannot be framed either.
    LOG(WARNING) << "Implausible frame length from the host, connection closed";
    return HR_ERROR;
  }
  return HR_OK;
}

void HPSocketClient::HandlePacket(Packet& packet) {
  const HostAnswer answer = ReadHostAnswer(packet);
  switch (answer.kind) {
    case HostAnswer::Kind::kHost:
      answered_ = true;
      break;
    case HostAnswer::Kind::kNotHost:
      answered_ = false;
      refused_ = true;
      break;
    case HostAnswer::Kind::kIdentificationRefused:
      refused_ = true;
      break;
    case HostAnswer::Kind::kVerdict:
      verifyResult_ = answer.verdict;
      break;
    case HostAnswer::Kind::kDatabase:
      StoreDatabase(static_cast<SqliteFilePacket&>(packet));
      answered_ = true;
      break;
    case HostAnswer::Kind::kNone:
      break;
  }
  pump_.Notify();
}

void HPSocketClient::StoreDatabase(const SqliteFilePacket& packet) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(buffersMutex_);
    folder = databaseFolder_;
  }
  if (!WriteOfflineDatabase(folder, packet.fileData.Data(), packet.fileData.Size())) {
    std::fputs("File Open Error\n", stdout);
    std::fflush(stdout);
  }
}

HandleResult HPSocketClient::OnSend(ConnId conn, const uint8_t* data, size_t length) {
  (void)data;
  client_trace::SocketEvent(conn, "OnSend", client_trace::BytesDetail(length));
  return HR_OK;
}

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

void HPSocketClient::ConnectionEnded(ConnId conn) {
  // The kit delivers no event of an earlier connection once the next has
  // started; the check keeps that true should the kit ever change.
  if (conn == client_.GetConnectionId()) connectionEnded_ = true;
  pump_.Notify();
}

void HPSocketClient::AddConnectionBuffer(ConnId conn) {
  std::lock_guard<std::mutex> lock(buffersMutex_);
  if (!connectionBuffers_.try_emplace(conn, ByteBuffer::kDefaultCapacity).second) {
    LOG(WARNING) << "Have found bytebuffer";
  }
}

void HPSocketClient::RemoveConnectionBuffer(ConnId conn) {
  std::lock_guard<std::mutex> lock(buffersMutex_);
  if (connectionBuffers_.erase(conn) == 0) LOG(WARNING) << "Not found bytebuffer";
}

}  // namespace vantu
