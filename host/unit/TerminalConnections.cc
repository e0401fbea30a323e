#include "host/unit/TerminalConnections.h"

#include <glog/logging.h>

#include <thread>

#include "protocol/Frame.h"

namespace vantu {

namespace {

size_t WorkerCount() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 2 : cores;
}

}  // namespace

TerminalConnections::TerminalConnections(TerminalPort* server, TerminalRequests* requests, uint32_t maxRequestFrame,
                                         ThreadStarter& threads)
    : server_(server),
      requests_(requests),
      maxRequestFrame_(maxRequestFrame),
      workersStarted_(workers_.Start(WorkerCount(), threads)) {
  if (!workersStarted_) {
    LOG(ERROR) << "No request worker could be started: saves, verifications and hand-outs are refused";
  }
}

TerminalConnections::~TerminalConnections() { Stop(); }

void TerminalConnections::Stop() { workers_.Stop(); }

bool TerminalConnections::Open(ConnId conn, const std::string& address) { return table_.Add(conn, address); }

bool TerminalConnections::Close(ConnId conn) {
  ConnectionStatePtr state = table_.Find(conn);
  if (!state) return false;
  {
    // A hand-out that never got out ends with its connection.
    MutexLock lock(&state->mutex);
    if (state->pendingDatabase != nullptr) {
      state->pendingDatabase = nullptr;
      --pendingDatabases_;
    }
  }
  return table_.Remove(conn);
}

bool TerminalConnections::Receive(ConnId conn, const uint8_t* data, size_t length) {
  // Open made the state: the kit reports a connection open before its first
  // bytes.
  ConnectionStatePtr state = table_.Find(conn);
  if (!state) return false;
  MutexLock lock(&state->mutex);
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
  MutexLock lock(&state->mutex);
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
    switch (requests_->Classify(*state, *frame.packet)) {
      case RequestHandling::kAnswerNow:
        if (!Send(conn, state.get(), requests_->Answer(state.get(), *frame.packet))) return false;
        continue;
      case RequestHandling::kRefuse:
        if (!Send(conn, state.get(), requests_->Refusal(*frame.packet))) return false;
        continue;
      case RequestHandling::kToWorker:
        if (workersStarted_) break;
        if (!Send(conn, state.get(), requests_->Refusal(*frame.packet))) return false;
        continue;
    }
    state->busy = true;
    if (!state->readPaused) state->readPaused = server_->PauseReceive(conn);
    std::shared_ptr<Packet> packet(std::move(frame.packet));
    workers_.Post([this, conn, state, packet] { RunJob(conn, state, packet); });
    return true;
  }
  state->receive.Compact();
  if (state->readPaused) {
    state->readPaused = false;
    server_->ResumeReceive(conn);
  }
  return true;
}

void TerminalConnections::RunJob(ConnId conn, const ConnectionStatePtr& state,
                                 const std::shared_ptr<Packet>& packet) {
  // The connection is busy: nothing else touches its account or buffer until
  // this job hands it back, so the slow part runs without its lock.
  TerminalReply reply = requests_->Answer(state.get(), *packet);
  MutexLock lock(&state->mutex);
  bool ok = Send(conn, state.get(), std::move(reply));
  if (ok && state->pendingDatabase != nullptr) return;  // Sent takes over
  state->busy = false;
  if (!ok || !Drain(conn, state)) server_->Disconnect(conn);
}

bool TerminalConnections::Send(ConnId conn, ConnectionState* state, TerminalReply reply) {
  // The peer identified itself as a terminal: it keeps its place.
  if (reply.identified) server_->Confirm(conn);
  if (!server_->Send(conn, reply.frame.data(), reply.frame.size())) return false;
  if (!reply.database) return true;
  // The image follows its header, queued back to back on the connection:
  // the bytes on the wire are one frame. It travels as it is, kept alive by
  // the send queue until written.
  const uint8_t* data = reply.database->data();
  size_t size = reply.database->size();
  state->pendingDatabase = data;
  ++pendingDatabases_;
  if (server_->Send(conn, SendBlock(std::move(reply.database), data, size))) return true;
  state->pendingDatabase = nullptr;
  --pendingDatabases_;
  return false;
}

}  // namespace vantu
