/*
 * Tests HostKeyStore in a scratch folder. A first call must create two mode-0600 files whose
 * certificate names the identity and that build a server TLS context; a second call must return
 * the same pair, even for another identity. A set of damaged layouts must each be refused, with an
 * error and an empty pair, and the key's mode left as it was. A folder that does not exist must
 * give no pair.
 */
#include "net/tls/HostKeyStore.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/tls/TlsContext.h"
#include "platform/File.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

const char kIdentity[] = "8F14E45FCEEA167A5A36DEDD4BEA2543";

// Parses the PEM and copies the subject's common name into a 128-byte buffer; a certificate that
// does not parse gives "".
std::string CommonName(const std::string& certificatePem) {
  BIO* bio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  char name[128] = "";
  if (certificate != nullptr) {
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
  }
  X509_free(certificate);
  return name;
}

// lstat reports a symlink's own mode, not its target's. Masking with 07777 drops the file-type
// bits, so 0600 compares directly. A missing file gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

class HostKeyStoreTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return folder_.path() + "/" + name; }
  // The folder is given with a trailing "/", as HostKeyStore requires.
  HostKeyStore Store() const { return HostKeyStore(folder_.path() + "/"); }

  TestFolder folder_{"hostkey"};
};

TEST_F(HostKeyStoreTest, TheFirstStartMakesAPairNamingTheHostAndLaterStartsKeepIt) {
  KeyAndCertificate first, again;
  std::string error;
  ASSERT_TRUE(Store().LoadOrCreate(kIdentity, &first, &error)) << error;
  EXPECT_EQ(CommonName(first.certificatePem), kIdentity);
  EXPECT_EQ(ModeOf(Path(HostKeyStore::kKeyFile)), 0600u);
  EXPECT_EQ(ModeOf(Path(HostKeyStore::kCertificateFile)), 0600u);
  std::string usable;
  EXPECT_NE(TlsContext::ForServer(first, &usable), nullptr) << usable;

  // The files already exist, so the new identity is ignored and nothing is made.
  ASSERT_TRUE(Store().LoadOrCreate("another identity", &again, &error)) << error;
  EXPECT_EQ(again.keyPem, first.keyPem);
  // Equal fingerprints show the certificate read back is the one written at the first start.
  EXPECT_EQ(CertificateFingerprint(again.certificatePem), CertificateFingerprint(first.certificatePem));
}

TEST_F(HostKeyStoreTest, FilesThatCannotBeTrustedAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& key, const std::string& certificate);
  };
  // Each case breaks one rule: the key's permissions, the certificate's permissions, a missing
  // partner, or a link standing in for a file.
  const Case cases[] = {
      {"key readable by others", [](const std::string& key, const std::string&) { ::chmod(key.c_str(), 0644); }},
      {"certificate writable by the group",
       [](const std::string&, const std::string& certificate) { ::chmod(certificate.c_str(), 0620); }},
      {"key missing", [](const std::string& key, const std::string&) { ::unlink(key.c_str()); }},
      {"certificate a link",
       [](const std::string& key, const std::string& certificate) {
         ::unlink(certificate.c_str());
         ASSERT_EQ(::symlink(key.c_str(), certificate.c_str()), 0);
       }},
  };
  // Both files are removed before each case, so every case starts from a fresh pair and no earlier
  // damage carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Path(HostKeyStore::kKeyFile).c_str());
    ::unlink(Path(HostKeyStore::kCertificateFile).c_str());
    KeyAndCertificate made, loaded;
    std::string error;
    ASSERT_TRUE(Store().LoadOrCreate(kIdentity, &made, &error)) << error;
    c.spoil(Path(HostKeyStore::kKeyFile), Path(HostKeyStore::kCertificateFile));
    // The mode is taken after the damage, so the check at the end shows the refusal left the file
    // as it was; for the missing key, 0 stays 0 because no key was made.
    const mode_t keyMode = ModeOf(Path(HostKeyStore::kKeyFile));
    EXPECT_FALSE(Store().LoadOrCreate(kIdentity, &loaded, &error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(ModeOf(Path(HostKeyStore::kKeyFile)), keyMode);  // nothing repaired or replaced
  }
}

// Under the absent folder both opens fail with ENOENT, so both files count as missing; Create then
// cannot write the key, and the call fails.
TEST_F(HostKeyStoreTest, AFolderThatCannotBeWrittenGivesNoPair) {
  HostKeyStore missing(folder_.path() + "/absent/");
  KeyAndCertificate pair;
  std::string error;
  EXPECT_FALSE(missing.LoadOrCreate(kIdentity, &pair, &error));
  EXPECT_NE(error, "");
  EXPECT_TRUE(pair.empty());
}

}  // namespace
}  // namespace vantu
