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
      if (e.sealedRecords != nullptr && e.sealedRecords == data) {
        data = e.sealedBlock;
        e.sealedRecords = e.sealedBlock = nullptr;
      }
    }
  }
  terminals_->Sent(conn, data);
}

bool TerminalLinks::SealAndSend(ConnId conn, Entry& entry, const uint8_t* data, size_t length,
                                const uint8_t** records) {
  std::vector<uint8_t> sealed;
  if (!entry.link.Seal(data, length, &sealed)) return false;
  *records = sealed.data();  // a moved vector keeps its bytes where they are
  return server_->Send(conn, std::move(sealed));
}

bool TerminalLinks::Send(ConnId conn, const uint8_t* data, size_t length) {
  EntryPtr entry = Find(conn);
  if (!entry) return false;
  Entry& e = *entry;
  MutexLock lock(&e.mutex);
  switch (e.link.version()) {
    case TerminalLink::Version::kPlain:
      return server_->Send(conn, data, length);
    case TerminalLink::Version::kTls: {
      const uint8_t* records = nullptr;
      return SealAndSend(conn, e, data, length, &records);
    }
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
    case TerminalLink::Version::kTls: {
      // Sealed and handed over a piece at a time, so that the connection's
      // thread writes the first records while the rest are being sealed.
      const uint8_t* records = nullptr;
      for (size_t at = 0; at < data.size(); at += kSealStep) {
        const size_t step = std::min(kSealStep, data.size() - at);
        if (!SealAndSend(conn, e, data.data() + at, step, &records)) return false;
      }
      // The block is out once its last records are.
      e.sealedRecords = records;
      e.sealedBlock = data.data();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace vantu
