/*
 * Reads the host's key and certificate PEM files from the store's folder, or makes and writes a
 * new pair when both are absent. LoadOrCreate reads each file through ReadPrivate, whose three
 * results tell a missing file from a refused one. Only when both are missing does it call Create;
 * one file without the other is an error, and neither file is touched. ReadPrivate runs its checks
 * on the descriptor it opened, so the file it checks is the file it reads.
 */
#include "net/tls/HostKeyStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/File.h"

namespace vantu {

namespace {

// A PEM key or certificate is a few hundred bytes.
constexpr size_t kMaxPemBytes = 64 * 1024;

// Prefixes the reason with the file's path; with folder "" and a file too large this gives
// "host_key.pem: too large".
std::string Reason(const std::string& path, const char* what) { return path + ": " + what; }

}  // namespace

bool HostKeyStore::LoadOrCreate(const std::string& hostIdentity, KeyAndCertificate* pair, std::string* error) const {
  // The key is read first, so a refused key stops before the certificate is opened, and the error
  // names the key.
  const int key = ReadPrivate(kKeyFile, &pair->keyPem, error);
  if (key < 0) return false;
  const int certificate = ReadPrivate(kCertificateFile, &pair->certificatePem, error);
  if (certificate < 0) return false;
  if (key == 0 && certificate == 0) return Create(hostIdentity, pair, error);
  // Exactly one file present: the error names the absent file, and nothing is written.
  if (key == 0 || certificate == 0) {
    *error = Reason(folder_ + (key == 0 ? kKeyFile : kCertificateFile), "missing beside its partner");
    return false;
  }
  return true;
}

int HostKeyStore::ReadPrivate(const char* name, std::string* bytes, std::string* error) const {
  const std::string path = folder_ + name;
  bytes->clear();
  // O_NONBLOCK keeps the open of a FIFO standing in the file's place from hanging; S_ISREG then
  // refuses it.
  const int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // Only ENOENT counts as missing; any other failure to open, such as EACCES, is a refusal.
    if (errno == ENOENT) return 0;
    *error = Reason(path, std::strerror(errno));
    return -1;
  }
  struct stat facts;
  const char* refusal = nullptr;
  if (fstat(fd, &facts) != 0) {
    refusal = std::strerror(errno);
  } else if (!S_ISREG(facts.st_mode)) {
    refusal = "not a regular file";
  } else if (facts.st_uid != geteuid()) {
    refusal = "owned by another user";
  } else if ((facts.st_mode & 077) != 0) {
    refusal = "readable or writable by others";
  } else if (facts.st_size > static_cast<off_t>(kMaxPemBytes)) {
    refusal = "too large";
  }
  if (refusal == nullptr) {
    bytes->resize(static_cast<size_t>(facts.st_size));
    // A single read; a short one is refused rather than retried. An empty regular file passes with
    // empty bytes.
    const ssize_t got = facts.st_size > 0 ? ::read(fd, &(*bytes)[0], bytes->size()) : 0;
    if (got != static_cast<ssize_t>(bytes->size())) refusal = "cannot be read";
  }
  CloseQuietly(fd);
  if (refusal == nullptr) return 1;
  // Nothing from a refused file is handed back.
  bytes->clear();
  *error = Reason(path, refusal);
  return -1;
}

bool HostKeyStore::Create(const std::string& hostIdentity, KeyAndCertificate* pair, std::string* error) const {
  CertificateNames names;
  names.commonName = hostIdentity;
  *pair = MakeSelfSignedCertificate(names, CertificateValidity());
  // An empty pair means the key or the certificate could not be made or serialised.
  if (pair->empty()) {
    *error = "cannot make a key pair for " + hostIdentity;
    return false;
  }
  // The key first: a certificate alone is never left behind to be mistaken
  // for a pair.
  if (!CreateNewFile(folder_ + kKeyFile, pair->keyPem, 0600)) {
    *error = Reason(folder_ + kKeyFile, std::strerror(errno));
    *pair = KeyAndCertificate();
    // The pair is reset, so a failed call never returns a pair that was not stored.
    return false;
  }
  // If the certificate cannot be written, the key just written is unlinked, so the next start
  // again finds both files missing.
  if (!CreateNewFile(folder_ + kCertificateFile, pair->certificatePem, 0600)) {
    *error = Reason(folder_ + kCertificateFile, std::strerror(errno));
    ::unlink((folder_ + kKeyFile).c_str());
    *pair = KeyAndCertificate();
    return false;
  }
  return true;
}

}  // namespace vantu
