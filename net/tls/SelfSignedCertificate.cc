/*
 * Makes a P-256 key and a self-signed X.509 version 3 certificate for it, returned as PEM text,
 * and computes SHA-256 fingerprints of certificates. MakeCertificate sets a random serial, the
 * validity, a subject that is also the issuer, optional alternative names and basic constraints,
 * then signs with SHA-256. Pem serialises the key and the certificate through a memory BIO. If any
 * step fails, the result is an empty KeyAndCertificate, never a half-made one. Owned frees each
 * OpenSSL object on every return path.
 */
#include "net/tls/SelfSignedCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vantu {

namespace {

// One deleter with an overload for each type, so Owned<T> calls the matching free function.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// RFC 5280's "no well-defined expiration date".
const char kForGood[] = "99991231235959Z";

std::string AlternativeNames(const CertificateNames& names) {
  std::string list;
  for (const std::string& ip : names.ipAddresses) list += (list.empty() ? "IP:" : ",IP:") + ip;
  for (const std::string& dns : names.dnsNames) list += (list.empty() ? "DNS:" : ",DNS:") + dns;
  return list;
}

bool AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both its own issuer and its own subject, as it is self-signed.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Two certificates of one issuer name must never share a serial.
bool RandomSerial(X509* certificate) {
  // 64 random bits; the top bit may be zero, so the serial may take fewer bytes.
  BIGNUM* serial = BN_new();
  const bool ok = serial != nullptr && BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)) != nullptr;
  BN_free(serial);
  return ok;
}

bool SetValidity(X509* certificate, const CertificateValidity& validity) {
  // notBefore is set 3600 seconds before now, so a peer whose clock runs up to an hour behind
  // still accepts the certificate.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) == nullptr) return false;
  // For example, 30 days gives notAfter 2,592,000 seconds from now. The 24L makes the product a
  // long rather than an int.
  if (validity.days > 0) return X509_gmtime_adj(X509_getm_notAfter(certificate), 24L * 3600 * validity.days) != nullptr;
  // Zero or negative days give the fixed far-off date.
  return ASN1_TIME_set_string(X509_getm_notAfter(certificate), kForGood) == 1;
}

Owned<X509> MakeCertificate(const CertificateNames& names, const CertificateValidity& validity, EVP_PKEY* key) {
  Owned<X509> certificate(X509_new());
  if (!certificate) return nullptr;
  X509* c = certificate.get();
  X509_set_version(c, 2);  // version 3
  if (!RandomSerial(c) || !SetValidity(c, validity)) return nullptr;
  X509_set_pubkey(c, key);
  X509_NAME* subject = X509_get_subject_name(c);
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(names.commonName.c_str()), -1, -1, 0) != 1) {
    return nullptr;
  }
  // Issuer equals subject: the certificate is self-signed.
  X509_set_issuer_name(c, subject);
  const std::string alternative = AlternativeNames(names);
  if (!alternative.empty() && !AddExtension(c, NID_subject_alt_name, alternative)) return nullptr;
  // The critical CA flag follows validity.authority.
  if (!AddExtension(c, NID_basic_constraints, validity.authority ? "critical,CA:TRUE" : "critical,CA:FALSE")) {
    return nullptr;
  }
  // X509_sign returns 0 on failure.
  if (X509_sign(c, key, EVP_sha256()) == 0) return nullptr;
  return certificate;
}

template <typename Write>
std::string Pem(Write write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return std::string();
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

KeyAndCertificate MakeSelfSignedCertificate(const CertificateNames& names, const CertificateValidity& validity) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Owned<X509> certificate = key ? MakeCertificate(names, validity, key.get()) : nullptr;
  if (!certificate) return KeyAndCertificate();
  KeyAndCertificate made;
  made.certificatePem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()) == 1; });
  made.keyPem = Pem(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
  // If either PEM text came back empty, a default pair is returned instead.
  if (made.empty()) return KeyAndCertificate();
  return made;
}

std::string CertificateFingerprint(x509_st* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A null certificate or a failed digest gives "".
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // A 32-byte SHA-256 digest becomes 64 lowercase hex digits; the byte 0xA7 becomes "a7".
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

std::string CertificateFingerprint(const std::string& certificatePem) {
  // A PEM text that does not parse leaves the certificate null, so the result is "".
  Owned<BIO> bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  if (!bio) return std::string();
  Owned<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  return CertificateFingerprint(certificate.get());
}

}  // namespace vantu
