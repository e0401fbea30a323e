#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/tls/TlsSession.h"

namespace vantu {

// Which version of the LAN link one terminal connection speaks, chosen by
// the first byte it sends, and for the second version its TLS session:
//   - 0x16 (a TLS handshake record): TLS 1.3 with the host's key, inside
//     which the frames are exactly those of the plain link;
//   - anything else: the plain link (a plain frame's first byte is 0, the
//     host's frames being far below 16 MiB), when the office allows it
//     (the setting PlainTerminals).
// A TLS start while the host has no usable key, or a plain start while the
// plain link is refused, ends the connection. Every limit of the plain link
// applies to the bytes TLS carries, since they go through the same frame
// decoder and request path; the TLS session itself holds one incomplete
// record at most.
//
// Not thread-safe: the owner serialises the calls (TerminalLinks).
class TerminalLink {
 public:
  enum class Version { kUndecided, kPlain, kTls, kRefused };

  static constexpr uint8_t kTlsHandshakeRecord = 0x16;

  // `tls`: the host's TLS context, null when it has no usable key.
  TerminalLink(std::shared_ptr<const TlsContext> tls, bool plainAllowed);

  // The version of a connection whose first byte is `firstByte`.
  static Version VersionFor(uint8_t firstByte, bool tlsAvailable, bool plainAllowed);

  // Takes the connection's received bytes. The first call chooses the
  // version. For kPlain the bytes are the frames themselves (`*plain` is
  // left alone: the caller uses the bytes as they are); for kTls what they
  // decrypt to is appended to `plain` and the handshake's answers to
  // `output`. false when the connection must end: refused, or the TLS
  // session failed or was closed.
  bool Receive(const uint8_t* data, size_t length, std::vector<uint8_t>* plain, std::vector<uint8_t>* output);

  // The records carrying `length` plain bytes, appended to `output`.
  // REQUIRES: version() is kTls. false when the session cannot send (its
  // handshake is not done, or it has ended).
  bool Seal(const uint8_t* data, size_t length, std::vector<uint8_t>* output);

  Version version() const { return version_; }
  // The session of a TLS connection (null otherwise), for its log lines.
  const TlsSession* session() const { return session_.get(); }

 private:
  const std::shared_ptr<const TlsContext> tls_;
  const bool plainAllowed_;
  Version version_ = Version::kUndecided;
  std::unique_ptr<TlsSession> session_;
};

}  // namespace vantu
