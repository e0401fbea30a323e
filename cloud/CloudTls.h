#pragma once

#include <string>

struct soap;

namespace vantu {

// TLS for the cloud client's gSOAP context, used when the endpoint is
// "https://". The server must present a certificate chain that verifies and
// that names the endpoint's host (host-name check on, a DNS name or an IP
// address); TLS 1.2 or later.
//
// Trust: with `pinnedCertificateFile` empty, the system's trust store; else
// only the certificates of that PEM file (the system's store is then not
// consulted, so a pinned self-signed certificate is the only one accepted).
//
// Returns false, with a reason in `error`, when the TLS context cannot be
// set up (for example a pinned file that is missing or holds no
// certificate); the caller must then make no call at all rather than fall
// back to plain HTTP or to the system's store.
//
// `soap` must not be in an exchange; `pinnedCertificateFile` must outlive it
// (the runtime keeps the pointer). Thread-safe otherwise (the library's
// one-time set-up is done once per process).
bool SetUpTlsClient(struct soap* soap, const std::string& host, const std::string& pinnedCertificateFile,
                    std::string* error);

}  // namespace vantu
