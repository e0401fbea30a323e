#include "host/unit/TerminalConnections.h"

#include <glog/logging.h>

#include <thread>

#include "host/unit/SnapshotPacket.h"
#include "protocol/Frame.h"

namespace vantu {

namespace {

std::vector<uint8_t> EncodeWelcome() {
  AuthorizePacket welcome(kHostTag);
  std::unique_ptr<ByteBuffer> frame = EncodeFrame(welcome);
  return std::vector<uint8_t>(frame->Data(), frame->Data() + frame->Size());
}

size_t WorkerCount() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 2 : cores;
}

}  // namespace

TerminalConnections::TerminalConnections(TerminalPort* server, TerminalRequests* requests, uint32_t maxRequestFrame,
                                         double requestsPerSecond, double requestBurst)
    : server_(server),
      requests_(requests),
      maxRequestFrame_(maxRequestFrame),
      welcome_(EncodeWelcome()),
      rateLimited_(requestsPerSecond > 0),
      rateLimits_(requestsPerSecond, requestBurst) {
  workers_.Start(WorkerCount());
}

TerminalConnections::~TerminalConnections() { Stop(); }

void TerminalConnections::Stop() { workers_.Stop(); }

bool TerminalConnections::Open(ConnId conn, const std::string& address) { return table_.Add(conn, address); }

bool TerminalConnections::Close(ConnId conn) {
  ConnectionStatePtr state = table_.Find(conn);
  if (!state) return false;
  {
    // A hand-out that never got out ends with its connection.
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->pendingDatabase != nullptr) {
      state->pendingDatabase = nullptr;
      --pendingDatabases_;
    }
  }
  return table_.Remove(conn);
}

bool TerminalConnections::Receive(ConnId conn, const uint8_t* data, size_t length) {
  // Open made the state; it is made here only should it be missing.
  ConnectionStatePtr state = table_.Find(conn);
  if (!state) {
    std::string address;
    uint16_t port = 0;
    server_->GetRemoteAddress(conn, &address, &port);
    table_.Add(conn, address);
    state = table_.Find(conn);
    if (!state) return false;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  state->receive.WriteBytes(data, length);
  // Bytes of a read that was under way when a request went to a worker wait
  // for it; Drain takes them up once it is done.
  if (state->busy) return true;
  return Drain(conn, state);
}

void TerminalConnections::Sent(ConnId conn, const uint8_t* data) {
  if (pendingDatabases_.load() == 0) return;
  ConnectionStatePtr state = table_.Find(conn);
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->busy || state->pendingDatabase != data) return;
  state->pendingDatabase = nullptr;
  --pendingDatabases_;
  state->busy = false;
  if (!Drain(conn, state)) server_->Disconnect(conn);
}

bool TerminalConnections::Drain(ConnId conn, const ConnectionStatePtr& state) {
  // Every complete frame is answered now: a terminal that sends two requests
  // back to back must not wait for more data to get its second answer.
  for (;;) {
    DecodedFrame frame = DecodeFrame(state->receive, maxRequestFrame_);
    if (frame.status == FrameStatus::kIncomplete) break;
    if (frame.status == FrameStatus::kBadLength) {
      LOG(WARNING) << "Implausible frame length, connection closed";
      return false;
    }
    if (frame.status == FrameStatus::kUnknownType) continue;
    if (std::unique_ptr<Packet> refusal = RateLimited(*state, *frame.packet)) {
      if (!SendAnswer(conn, state.get(), std::move(refusal))) return false;
      continue;
    }
    if (NeedsWorker(*state, *frame.packet)) {
      state->busy = true;
      if (!state->readPaused) state->readPaused = server_->PauseReceive(conn);
      std::shared_ptr<Packet> packet(std::move(frame.packet));
      workers_.Post([this, conn, state, packet] { RunJob(conn, state, packet); });
      return true;
    }
    if (!SendAnswer(conn, state.get(), requests_->Answer(state.get(), *frame.packet))) return false;
  }
  state->receive.Compact();
  if (state->readPaused) {
    state->readPaused = false;
    server_->ResumeReceive(conn);
  }
  return true;
}

bool TerminalConnections::NeedsWorker(const ConnectionState& state, const Packet& packet) const {
  if (packet.type == kAccountPacket) return true;
  // A hand-out without a verified account is a plain receipt.
  return packet.type == kCommandPacket &&
         static_cast<const CommandPacket&>(packet).command == CommandPacket::kSendDatabase &&
         state.verifiedUserId != 0;
}

std::unique_ptr<Packet> TerminalConnections::RateLimited(const ConnectionState& state, const Packet& packet) {
  if (packet.type != kAccountPacket || !rateLimited_ || rateLimits_.Allow(state.address)) return nullptr;
  LOG(WARNING) << "Account request over the rate limit refused: " << state.address;
  bool verify = static_cast<const AccountPacket&>(packet).verify;
  return std::make_unique<ReceiptPacket>(verify ? kReceiptForVerification : kReceiptForOther,
                                         kResultNoSpecificAnswer);
}

void TerminalConnections::RunJob(ConnId conn, const ConnectionStatePtr& state,
                                 const std::shared_ptr<Packet>& packet) {
  // The connection is busy: nothing else touches its account or buffer until
  // this job hands it back, so the slow part runs without its lock.
  std::unique_ptr<Packet> answer = requests_->Answer(state.get(), *packet);
  std::lock_guard<std::mutex> lock(state->mutex);
  bool ok = SendAnswer(conn, state.get(), std::move(answer));
  if (ok && state->pendingDatabase != nullptr) return;  // Sent takes over
  state->busy = false;
  if (!ok || !Drain(conn, state)) server_->Disconnect(conn);
}

bool TerminalConnections::SendAnswer(ConnId conn, ConnectionState* state, std::unique_ptr<Packet> answer) {
  if (auto* snapshot = dynamic_cast<SnapshotPacket*>(answer.get())) {
    // The frame goes out as its header followed by the image, queued back to
    // back on the connection: the bytes on the wire are one frame.
    ByteBuffer header(kFrameHeaderSize);
    if (!WriteFrameHeader(header, kSqliteFilePacket, snapshot->image.size())) return false;
    if (!server_->Send(conn, header.Data(), header.Size())) return false;
    // The image travels as it is, kept alive by the send queue until written.
    auto image = std::make_shared<const DatabaseImage>(std::move(snapshot->image));
    const uint8_t* data = image->data();
    size_t size = image->size();
    state->pendingDatabase = data;
    ++pendingDatabases_;
    if (server_->Send(conn, SendBlock(std::move(image), data, size))) return true;
    state->pendingDatabase = nullptr;
    --pendingDatabases_;
    return false;
  }
  if (answer->type == kAuthorizePacket && static_cast<AuthorizePacket&>(*answer).tag == kHostTag) {
    // The peer identified itself as a terminal: it keeps its place.
    server_->Confirm(conn);
    return server_->Send(conn, welcome_.data(), welcome_.size());
  }
  std::unique_ptr<ByteBuffer> frame = EncodeFrame(*answer);
  return server_->Send(conn, frame->Data(), frame->Size());
}

}  // namespace vantu
