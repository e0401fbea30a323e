/*
 * Makes a self-signed authority certificate valid for one day, then writes the certificate and its
 * key as two new files, reporting through `error` which step failed.
 */
#include "testing/TestCertificate.h"

#include "platform/File.h"

namespace vantu {

bool WriteSelfSignedCertificate(const CertificateNames& names, const std::string& certificateFile,
                                const std::string& keyFile, std::string* error) {
  CertificateValidity validity;
  validity.days = 1;
  validity.authority = true;
  const KeyAndCertificate made = MakeSelfSignedCertificate(names, validity);
  if (made.empty()) {
    *error = "cannot make a certificate for " + names.commonName;
    return false;
  }
  // The key gets mode 0600 (owner only) and the certificate 0644; when the certificate cannot be
  // written, the key is not attempted.
  if (!CreateNewFile(certificateFile, made.certificatePem, 0644) || !CreateNewFile(keyFile, made.keyPem, 0600)) {
    *error = "cannot write " + certificateFile + " and " + keyFile;
    return false;
  }
  return true;
}

}  // namespace vantu
