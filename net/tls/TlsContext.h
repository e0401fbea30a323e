#pragma once

#include <memory>
#include <string>

#include "net/tls/SelfSignedCertificate.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace vantu {

// The settings every TLS session of the LAN link shares: TLS 1.3 only, its
// AEAD suites (AES-GCM first: the processors' AES instructions make it the
// cheapest), no session tickets or resumption (each connection makes its
// own keys; nothing of a session outlives it), no renegotiation (TLS 1.3 has
// none).
//
// The host's context holds its key and certificate. The terminal's does not
// check the host's certificate against any authority: a host is recognised
// by its certificate's fingerprint alone (its pin), which the terminal
// compares once the handshake is done and before it sends anything.
//
// Immutable once made; shared by the sessions it makes, from any thread.
class TlsContext {
 public:
  // The host's context; null, with `error` telling why, when the key or
  // certificate cannot be read or the key does not fit the certificate.
  static std::shared_ptr<const TlsContext> ForServer(const KeyAndCertificate& pair, std::string* error);
  // The terminal's context; null only when the library cannot make one.
  static std::shared_ptr<const TlsContext> ForClient();

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  bool server() const { return server_; }
  ssl_ctx_st* get() const { return context_; }

 private:
  TlsContext(ssl_ctx_st* context, bool server) : context_(context), server_(server) {}

  ssl_ctx_st* const context_;
  const bool server_;
};

}  // namespace vantu
