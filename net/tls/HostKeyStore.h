#pragma once

#include <string>

#include "net/tls/SelfSignedCertificate.h"

namespace vantu {

// The host's own TLS key pair and self-signed certificate, made at its first
// start and kept for good in a folder the service alone may read (its state
// folder under systemd): terminals recognise the host by the certificate's
// fingerprint, so a key that changed makes every terminal refuse the host
// until its users remove their pins.
//
// Files: kKeyFile (the private key) and kCertificateFile, both PEM, both
// mode 0600 and owned by the service's user. A file in their place that is a
// link, not a regular file, someone else's, or readable by group or others
// is refused, not used: a key others could read is no secret any more, and
// the remedy (removing both files, so that a new pair is made) is the
// administrator's. Files are never replaced.
//
// Thread-safe (no state). Failures are results with a reason for the log.
class HostKeyStore {
 public:
  static constexpr char kKeyFile[] = "host_key.pem";
  static constexpr char kCertificateFile[] = "host_certificate.pem";

  // `folder` ends in "/" or is "" (the working folder).
  explicit HostKeyStore(std::string folder) : folder_(std::move(folder)) {}

  // The pair kept in the folder; when neither file exists yet, a new pair
  // whose certificate names `hostIdentity`, written first. False, with
  // `error` telling why, when the files cannot be read or are refused (see
  // above), only one of them exists, or a new pair cannot be made or
  // written. Whether the key fits the certificate is the TLS context's
  // check (TlsContext::ForServer).
  bool LoadOrCreate(const std::string& hostIdentity, KeyAndCertificate* pair, std::string* error) const;

 private:
  // 1: read; 0: missing; -1: refused or unreadable (`error` set).
  int ReadPrivate(const char* name, std::string* bytes, std::string* error) const;
  bool Create(const std::string& hostIdentity, KeyAndCertificate* pair, std::string* error) const;

  const std::string folder_;
};

}  // namespace vantu
