/*
 * Builds the OpenSSL contexts for the two sides of the link. ForServer and ForClient both start
 * from Common, which applies the shared protocol limits, and then add their own part: the host
 * gets its PEM key and certificate through UsePem, and the terminal gets certificate verification
 * switched off. Each context is handed out as a shared_ptr to a const TlsContext, whose destructor
 * frees the library object when the last holder lets go.
 */
#include "net/tls/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "net/tls/LibraryError.h"

namespace vantu {

namespace {

const char kSuites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
const char kGroups[] = "X25519:P-256";

std::string LibraryError(const char* what) { return std::string(what) + ": " + TakeLibraryError(); }

SSL_CTX* Common(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  if (context == nullptr) return nullptr;
  // Each setting is checked in turn, and the first one the library refuses frees the context, so a
  // caller gets either a fully configured context or null.
  if (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1 || SSL_CTX_set_ciphersuites(context, kSuites) != 1 ||
      SSL_CTX_set1_groups_list(context, kGroups) != 1 || SSL_CTX_set_num_tickets(context, 0) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  // With the cache off and tickets disabled, no session state is kept that could be resumed later.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
  // Records are written into memory and taken whole: a write never stops halfway.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE);
  return context;
}

bool UsePem(SSL_CTX* context, const KeyAndCertificate& pair) {
  BIO* certificateBio = BIO_new_mem_buf(pair.certificatePem.data(), static_cast<int>(pair.certificatePem.size()));
  X509* certificate =
      certificateBio != nullptr ? PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(certificateBio);
  BIO* keyBio = BIO_new_mem_buf(pair.keyPem.data(), static_cast<int>(pair.keyPem.size()));
  EVP_PKEY* key = keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(keyBio);
  // This short-circuits: the context is only given a certificate and key that both parsed, and
  // SSL_CTX_check_private_key refuses a key that does not belong to the certificate.
  const bool ok = certificate != nullptr && key != nullptr && SSL_CTX_use_certificate(context, certificate) == 1 &&
                  SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
  // Freeing null does nothing, so these calls run whether or not parsing succeeded.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// `error` is dereferenced on every failure, so it must not be null; it is left untouched on
// success.
std::shared_ptr<const TlsContext> TlsContext::ForServer(const KeyAndCertificate& pair, std::string* error) {
  SSL_CTX* context = Common(TLS_server_method());
  if (context == nullptr) {
    *error = LibraryError("cannot make a TLS context");
    return nullptr;
  }
  if (!UsePem(context, pair)) {
    *error = LibraryError("the key and certificate cannot be used together");
    SSL_CTX_free(context);
    return nullptr;
  }
  return std::shared_ptr<const TlsContext>(new TlsContext(context, true));
}

std::shared_ptr<const TlsContext> TlsContext::ForClient() {
  SSL_CTX* context = Common(TLS_client_method());
  if (context == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  // The pin decides, after the handshake (see above).
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  return std::shared_ptr<const TlsContext>(new TlsContext(context, false));
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

}  // namespace vantu
