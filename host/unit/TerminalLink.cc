/*
 * Picks a connection's link version from its first received byte and, for TLS, feeds the bytes
 * through a session created at that moment.
 */
#include "host/unit/TerminalLink.h"

namespace vantu {

TerminalLink::TerminalLink(std::shared_ptr<const TlsContext> tls, bool plainAllowed)
    : tls_(std::move(tls)), plainAllowed_(plainAllowed) {}

TerminalLink::Version TerminalLink::VersionFor(uint8_t firstByte, bool tlsAvailable, bool plainAllowed) {
  // For example, a first byte of 0x16 with a null context gives kRefused.
  if (firstByte == kTlsHandshakeRecord) return tlsAvailable ? Version::kTls : Version::kRefused;
  return plainAllowed ? Version::kPlain : Version::kRefused;
}

bool TerminalLink::Receive(const uint8_t* data, size_t length, std::vector<uint8_t>* plain,
                           std::vector<uint8_t>* output) {
  // An empty read decides nothing and ends the connection only if it was refused already.
  if (length == 0) return version_ != Version::kRefused;
  if (version_ == Version::kUndecided) {
    version_ = VersionFor(data[0], tls_ != nullptr, plainAllowed_);
    // Created only on the call that decides, so a session is never replaced.
    if (version_ == Version::kTls) session_ = std::make_unique<TlsSession>(tls_);
  }
  switch (version_) {
    case Version::kPlain:
      return true;
    case Version::kTls:
      return session_->Receive(data, length, plain, output);
    case Version::kUndecided:
    case Version::kRefused:
      // kUndecided cannot remain after a non-empty call.
      break;
  }
  return false;
}

bool TerminalLink::Seal(const uint8_t* data, size_t length, std::vector<uint8_t>* output) {
  return session_ != nullptr && session_->Send(data, length, output);
}

}  // namespace vantu
