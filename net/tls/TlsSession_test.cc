/*
 * Tests a host session and a terminal session against each other entirely in memory, feeding each
 * side's output vector into the other's Receive. The tests check that bytes cross after the
 * handshake, that the terminal sees the host's fingerprint, that input which is not TLS or has
 * been altered fails the session, that Send waits for the handshake, and that ForServer refuses a
 * key that does not match its certificate.
 */
#include "net/tls/TlsSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantu {
namespace {

using Bytes = std::vector<uint8_t>;

KeyAndCertificate HostPair() {
  // The pair is static, so the key is generated once and every test uses the same certificate; the
  // default validity is days 0.
  static const KeyAndCertificate pair = MakeSelfSignedCertificate({"0123456789ABCDEF0123456789ABCDEF", {}, {}}, {});
  return pair;
}

// A host's and a terminal's session, their records handed across in memory.
struct SessionPair {
  SessionPair() : SessionPair(HostPair()) {}
  explicit SessionPair(const KeyAndCertificate& pair) {
    std::string error;
    // The error text is not checked here; if ForServer returns null, the host session starts
    // kFailed and Handshake returns false.
    host = std::make_unique<TlsSession>(TlsContext::ForServer(pair, &error));
    terminal = std::make_unique<TlsSession>(TlsContext::ForClient());
  }

  // Runs the handshake to its end; false when either side fails.
  bool Handshake() {
    Bytes toHost;
    if (!terminal->Start(&toHost)) return false;
    // At most four exchanges, so a stalled handshake cannot loop forever; the loop stops as soon
    // as both sides are established.
    for (int round = 0; round < 4 && !(host->established() && terminal->established()); ++round) {
      Bytes plain, toTerminal, more;
      if (!host->Receive(toHost.data(), toHost.size(), &plain, &toTerminal)) return false;
      toHost.clear();
      if (!terminal->Receive(toTerminal.data(), toTerminal.size(), &plain, &toHost)) return false;
    }
    Bytes plain, ignored;
    // Hands over whatever the terminal produced in the last round, which would otherwise be left
    // undelivered when the loop ends.
    if (!toHost.empty() && !host->Receive(toHost.data(), toHost.size(), &plain, &ignored)) return false;
    return host->established() && terminal->established();
  }

  std::unique_ptr<TlsSession> host;
  std::unique_ptr<TlsSession> terminal;
};

TEST(TlsSessionTest, CarriesBytesBothWaysAndShowsTheHostsFingerprint) {
  SessionPair pair;
  ASSERT_TRUE(pair.Handshake());
  EXPECT_EQ(pair.terminal->PeerFingerprint(), CertificateFingerprint(HostPair().certificatePem));
  EXPECT_EQ(pair.host->PeerFingerprint(), "");  // terminals show no certificate

  const std::string request = "\x00\x00\x00\x10\x00\x02\x09VANTUHOST";
  Bytes records, plain, output;
  ASSERT_TRUE(pair.terminal->Send(reinterpret_cast<const uint8_t*>(request.data()), request.size(), &records));
  EXPECT_EQ(std::string(records.begin(), records.end()).find("VANTUHOST"), std::string::npos);
  // One byte at a time: a record is decrypted once all of it is there.
  for (uint8_t byte : records) ASSERT_TRUE(pair.host->Receive(&byte, 1, &plain, &output));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), request);
  EXPECT_TRUE(output.empty());
}

TEST(TlsSessionTest, ALargeBlockArrivesWholeWithinItsRecordBound) {
  SessionPair pair;
  ASSERT_TRUE(pair.Handshake());
  Bytes image(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  Bytes records, plain, output;
  ASSERT_TRUE(pair.host->Send(image.data(), image.size(), &records));
  // The bound works out as follows: 3,145,745 bytes make 192 full 16 KiB records plus one of 17
  // bytes, and the formula counts 192 + 1 = 193 overheads of 22 bytes, giving 3,149,991 in all.
  EXPECT_LE(records.size(), TlsSession::RecordBytes(image.size()));
  // Chunks of exactly 16 KiB do not line up with records of 16 KiB plus overhead, so most records
  // arrive split across two Receive calls.
  for (size_t at = 0; at < records.size(); at += 16 * 1024) {
    const size_t size = std::min<size_t>(16 * 1024, records.size() - at);
    ASSERT_TRUE(pair.terminal->Receive(records.data() + at, size, &plain, &output));
  }
  EXPECT_EQ(plain, image);
}

TEST(TlsSessionTest, WhatIsNotTlsEndsTheSession) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"a plain frame", {0, 0, 0, 0x10, 0, 2, 9, 'V', 'A', 'N', 'T', 'U', 'H', 'O', 'S', 'T'}},
      {"a handshake record of nonsense", {0x16, 3, 1, 0, 4, 2, 0, 0, 0}},
      {"an alert", {0x15, 3, 3, 0, 2, 2, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPair pair;
    Bytes plain, output;
    EXPECT_FALSE(pair.host->Receive(c.bytes.data(), c.bytes.size(), &plain, &output));
    EXPECT_EQ(pair.host->status(), TlsSession::Status::kFailed);
    EXPECT_TRUE(plain.empty());
  }
}

TEST(TlsSessionTest, ATamperedRecordIsRefused) {
  SessionPair pair;
  ASSERT_TRUE(pair.Handshake());
  const uint8_t secret[] = "S3cret-Pw!";
  Bytes records, plain, output;
  ASSERT_TRUE(pair.terminal->Send(secret, sizeof secret, &records));
  // The last 16 bytes of a record are its authentication tag, so this flips a bit inside the tag
  // and decryption must fail.
  records[records.size() - 3] ^= 1;
  EXPECT_FALSE(pair.host->Receive(records.data(), records.size(), &plain, &output));
  EXPECT_TRUE(plain.empty());
}

TEST(TlsSessionTest, NothingIsSentBeforeTheHandshakeIsDone) {
  SessionPair pair;
  Bytes hello, records;
  ASSERT_TRUE(pair.terminal->Start(&hello));
  // 0x16 is the TLS handshake record type: the hello has gone out, but the session is not
  // established yet.
  EXPECT_EQ(hello.at(0), 0x16);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_FALSE(pair.terminal->Send(bytes, sizeof bytes, &records));
  EXPECT_TRUE(records.empty());
}

TEST(TlsContextTest, AKeyThatDoesNotFitItsCertificateIsRefused) {
  const KeyAndCertificate other = MakeSelfSignedCertificate({"other", {}, {}}, {});
  // Another pair's key combined with the host's certificate: both parse, so only the
  // key-to-certificate check can refuse it.
  KeyAndCertificate mixed{other.keyPem, HostPair().certificatePem};
  std::string error;
  EXPECT_EQ(TlsContext::ForServer(mixed, &error), nullptr);
  EXPECT_NE(error, "");
  EXPECT_NE(TlsContext::ForServer(HostPair(), &error), nullptr);
}

}  // namespace
}  // namespace vantu
