#include "host/unit/TerminalLinks.h"

#include <glog/logging.h>

#include <algorithm>

#include "host/unit/TerminalConnections.h"

namespace vantu {

TerminalLinks::TerminalLinks(TcpServer* server, std::shared_ptr<const TlsContext> tls, bool plainAllowed)
    : server_(server), tls_(std::move(tls)), plainAllowed_(plainAllowed) {}

TerminalLinks::EntryPtr TerminalLinks::Find(ConnId conn) {
  Shard& shard = shards_[conn % kShards];
  MutexLock lock(&shard.mutex);
  auto found = shard.entries.find(conn);
  return found != shard.entries.end() ? found->second : nullptr;
}

TerminalLinks::EntryPtr TerminalLinks::FindOrAdd(ConnId conn) {
  Shard& shard = shards_[conn % kShards];
  MutexLock lock(&shard.mutex);
  EntryPtr& entry = shard.entries[conn];
  if (!entry) entry = std::make_shared<Entry>(tls_, plainAllowed_);
  return entry;
}

bool TerminalLinks::Open(ConnId conn, const std::string& address) {
  FindOrAdd(conn);
  return terminals_->Open(conn, address);
}

bool TerminalLinks::Close(ConnId conn) {
  Shard& shard = shards_[conn % kShards];
  {
    MutexLock lock(&shard.mutex);
    shard.entries.erase(conn);
  }
  return terminals_->Close(conn);
}

bool TerminalLinks::Receive(ConnId conn, const uint8_t* data, size_t length) {
  // Open made the entry; it is made here only should it be missing.
  EntryPtr entry = FindOrAdd(conn);
  std::vector<uint8_t> plain;
  bool asTheyAre = false;
  {
    Entry& e = *entry;
    MutexLock lock(&e.mutex);
    const bool undecided = e.link.version() == TerminalLink::Version::kUndecided;
    std::vector<uint8_t> output;
    const bool open = e.link.Receive(data, length, &plain, &output);
    if (!output.empty() && !server_->Send(conn, std::move(output))) return false;
    if (!open) {
      switch (e.link.version()) {
        case TerminalLink::Version::kRefused:
          LOG(WARNING) << (length > 0 && data[0] == TerminalLink::kTlsHandshakeRecord
                               ? "TLS link refused: the host has no usable key"
                               : "Plain link refused: PlainTerminals is false");
          break;
        case TerminalLink::Version::kTls:
          if (e.link.session()->status() == TlsSession::Status::kFailed) {
            LOG(WARNING) << "TLS session failed, connection closed: " << e.link.session()->failure();
          }
          break;
        default:
          break;
      }
      return false;
    }
    if (undecided && e.link.version() == TerminalLink::Version::kTls) {
      LOG(INFO) << "Terminal link over TLS";
    }
    // On the plain link the bytes are the frames themselves.
    asTheyAre = e.link.version() == TerminalLink::Version::kPlain;
  }
  // Outside the link's lock: the request path may answer at once, which
  // sends under that lock.
  if (asTheyAre) return terminals_->Receive(conn, data, length);
  return plain.empty() || terminals_->Receive(conn, plain.data(), plain.size());
}

void TerminalLinks::Sent(ConnId conn, const uint8_t* data) {
  if (tls_ != nullptr) {
    if (EntryPtr entry = Find(conn)) {
      Entry& e = *entry;
      MutexLock lock(&e.mutex);
      Outgoing* outgoing = e.outgoing.get();
      if (outgoing != nullptr && !outgoing->inFlight.empty() && outgoing->inFlight.front() == data) {
        outgoing->inFlight.pop_front();
        if (outgoing->sealed < outgoing->block.size()) {
          if (!SealMore(conn, e, kPiecesInFlight)) server_->Disconnect(conn);
          return;
        }
        if (!outgoing->inFlight.empty()) return;
        // Its last records are out: so is the block.
        data = outgoing->block.data();
        e.outgoing.reset();
      }
    }
  }
  terminals_->Sent(conn, data);
}

bool TerminalLinks::SealAndSend(ConnId conn, Entry& entry, const uint8_t* data, size_t length) {
  std::vector<uint8_t> sealed;
  return entry.link.Seal(data, length, &sealed) && server_->Send(conn, std::move(sealed));
}

bool TerminalLinks::SealMore(ConnId conn, Entry& entry, size_t inFlight) {
  Outgoing& outgoing = *entry.outgoing;
  while (outgoing.inFlight.size() < inFlight && outgoing.sealed < outgoing.block.size()) {
    const size_t step = std::min(kSealStep, outgoing.block.size() - outgoing.sealed);
    std::vector<uint8_t> sealed;
    if (!entry.link.Seal(outgoing.block.data() + outgoing.sealed, step, &sealed)) return false;
    outgoing.sealed += step;
    // A moved vector keeps its bytes where they are: OnSend reports them
    // at this address.
    outgoing.inFlight.push_back(sealed.data());
    if (!server_->Send(conn, std::move(sealed))) return false;
  }
  return true;
}

bool TerminalLinks::Send(ConnId conn, const uint8_t* data, size_t length) {
  EntryPtr entry = Find(conn);
  if (!entry) return false;
  Entry& e = *entry;
  MutexLock lock(&e.mutex);
  switch (e.link.version()) {
    case TerminalLink::Version::kPlain:
      return server_->Send(conn, data, length);
    case TerminalLink::Version::kTls:
      return SealAndSend(conn, e, data, length);
    default:
      return false;  // nothing is ever sent before the peer has chosen
  }
}

bool TerminalLinks::Send(ConnId conn, SendBlock data) {
  EntryPtr entry = Find(conn);
  if (!entry || data.empty()) return false;
  Entry& e = *entry;
  MutexLock lock(&e.mutex);
  switch (e.link.version()) {
    case TerminalLink::Version::kPlain:
      return server_->Send(conn, std::move(data));
    case TerminalLink::Version::kTls:
      // The first piece now, the rest on the connection's own thread as the
      // pieces before them are written (Sent): the kit writes what that
      // thread sends at once, ahead of what other threads handed it and it
      // has not taken yet, so pieces sent from both could change places.
      e.outgoing = std::make_unique<Outgoing>(std::move(data));
      if (SealMore(conn, e, 1)) return true;
      e.outgoing.reset();
      return false;
    default:
      return false;
  }
}

}  // namespace vantu
