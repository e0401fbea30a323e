#pragma once

// Test support: throwaway self-signed TLS certificates, made at run time
// with the OpenSSL library (no command, nothing kept in the source tree).

#include <string>

#include "net/tls/SelfSignedCertificate.h"

namespace vantu {

// Writes a new self-signed certificate (P-256 key, valid from an hour ago for
// a day, an authority) to `certificateFile` and its private key to
// `keyFile`, both PEM, both new files (an existing file is not replaced).
// False with a reason on failure. Thread-safe.
bool WriteSelfSignedCertificate(const CertificateNames& names, const std::string& certificateFile,
                                const std::string& keyFile, std::string* error);

}  // namespace vantu
