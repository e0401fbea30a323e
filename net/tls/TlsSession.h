#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/tls/TlsContext.h"

struct ssl_st;  // OpenSSL's SSL
struct bio_st;  // OpenSSL's BIO

namespace vantu {

// One TLS 1.3 session over whatever carries its records: the session turns
// received bytes into plain bytes and plain bytes into records to send, and
// never touches a socket itself, so that it rides on either connection class
// of the TCP kit (their events deliver what arrived; their Send takes what
// is to go out) and can be fed from a test or a fuzzer.
//
// Bounds: what Receive is given is taken whole and decrypted at once, so a
// session holds at most one incomplete record (16 KiB and a little) between
// calls; the plain bytes of one call are fewer than the bytes given and that
// record.
//
// Not thread-safe: its owner serialises every call and sends what each call
// produced, in the order produced, before the next call's output.
class TlsSession {
 public:
  // Why a session ended.
  enum class Status {
    kOpen,    // handshaking or established
    kClosed,  // the peer closed the session (close_notify)
    kFailed,  // a record or handshake message was wrong, or the library failed
  };

  // A session of `context`'s side (the host's or the terminal's). A session
  // whose objects cannot be made starts kFailed.
  explicit TlsSession(std::shared_ptr<const TlsContext> context);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The terminal's first flight (its hello), appended to `output`. false
  // when the session has failed.
  bool Start(std::vector<uint8_t>* output);

  // Takes `length` received bytes: handshake messages are answered (appended
  // to `output`), application bytes are decrypted and appended to `plain`.
  // false once the session is not open any more (status()); what was
  // decrypted before the end is in `plain` all the same.
  bool Receive(const uint8_t* data, size_t length, std::vector<uint8_t>* plain, std::vector<uint8_t>* output);

  // Appends the records of `length` plain bytes to `output`. REQUIRES:
  // established(). false when the session is not open.
  bool Send(const uint8_t* data, size_t length, std::vector<uint8_t>* output);

  // The bytes Send produces for `length` plain bytes, at most.
  static size_t RecordBytes(size_t length);

  // Whether the handshake is done and application bytes may flow.
  bool established() const;
  Status status() const { return status_; }
  // The library's reason for kFailed, for the log.
  const std::string& failure() const { return failure_; }

  // The SHA-256 fingerprint of the peer's certificate (CertificateFingerprint);
  // "" before the handshake is done or when the peer showed none.
  std::string PeerFingerprint() const;

 private:
  // Moves what the library wrote to `output`.
  void TakeOutput(std::vector<uint8_t>* output);
  // Looks at a call's result: false (and the status set) when the session ended.
  bool Settle(int result);

  const std::shared_ptr<const TlsContext> context_;
  ssl_st* ssl_ = nullptr;
  bio_st* in_ = nullptr;   // received records, owned by ssl_
  bio_st* out_ = nullptr;  // records to send, owned by ssl_
  Status status_ = Status::kOpen;
  std::string failure_;
  std::vector<uint8_t> scratch_;  // one record's plain bytes, as SSL_read gives them
};

}  // namespace vantu
