#pragma once

// Key pairs and self-signed certificates, made with the OpenSSL library, and
// the fingerprint by which a terminal knows a host's certificate.

#include <string>
#include <vector>

struct x509_st;  // OpenSSL's X509

namespace vantu {

// What a certificate names: its common name and its subject alternative
// names (IP addresses and DNS names).
struct CertificateNames {
  std::string commonName;
  std::vector<std::string> ipAddresses;
  std::vector<std::string> dnsNames;
};

// A private key and its certificate, both PEM.
struct KeyAndCertificate {
  std::string keyPem;
  std::string certificatePem;

  bool empty() const { return keyPem.empty() || certificatePem.empty(); }
};

// How long a new certificate is valid, from an hour ago.
struct CertificateValidity {
  // Days of validity; 0: for good (until 9999-12-31, "no expiry date"), for
  // a key that is only ever recognised by its fingerprint.
  int days = 0;
  // Whether it may sign other certificates (a test's authority).
  bool authority = false;
};

// A new P-256 key and a self-signed certificate for it, signed with SHA-256,
// with a random serial number. Empty on failure. Thread-safe.
KeyAndCertificate MakeSelfSignedCertificate(const CertificateNames& names, const CertificateValidity& validity);

// The SHA-256 fingerprint of a PEM certificate's DER form, 64 lower-case hex
// digits; "" when the text holds no certificate.
std::string CertificateFingerprint(const std::string& certificatePem);
// The same for a certificate held by the library.
std::string CertificateFingerprint(x509_st* certificate);

}  // namespace vantu
