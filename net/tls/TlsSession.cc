#include "net/tls/TlsSession.h"

#include <openssl/ssl.h>

#include <algorithm>

#include "net/tls/LibraryError.h"

namespace vantu {

namespace {

constexpr size_t kMaxRecordPlain = 16 * 1024;
// A TLS 1.3 record: 5 bytes of header, the inner content type and a 16-byte tag.
constexpr size_t kRecordOverhead = 5 + 1 + 16;
// Plain bytes taken per write: a few records, so that what the library
// holds stays small while a large block is encrypted.
constexpr size_t kWriteStep = 4 * kMaxRecordPlain;

std::string LibraryReason() {
  const std::string reason = TakeLibraryError();
  return reason.empty() ? "unexpected end of the session" : reason;
}

}  // namespace

TlsSession::TlsSession(std::shared_ptr<const TlsContext> context)
    : context_(std::move(context)), scratch_(kMaxRecordPlain) {
  ssl_ = context_ ? SSL_new(context_->get()) : nullptr;
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || in_ == nullptr || out_ == nullptr) {
    BIO_free(in_);
    BIO_free(out_);
    in_ = out_ = nullptr;
    status_ = Status::kFailed;
    failure_ = LibraryReason();
    return;
  }
  // An empty input is "try again later", not the end of the stream.
  BIO_set_mem_eof_return(in_, -1);
  SSL_set_bio(ssl_, in_, out_);
  if (context_->server()) {
    SSL_set_accept_state(ssl_);
  } else {
    SSL_set_connect_state(ssl_);
  }
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

bool TlsSession::established() const { return status_ == Status::kOpen && SSL_is_init_finished(ssl_) == 1; }

bool TlsSession::Start(std::vector<uint8_t>* output) {
  if (status_ != Status::kOpen) return false;
  const bool open = Settle(SSL_do_handshake(ssl_));
  TakeOutput(output);
  return open;
}

bool TlsSession::Receive(const uint8_t* data, size_t length, std::vector<uint8_t>* plain,
                         std::vector<uint8_t>* output) {
  if (status_ != Status::kOpen) return false;
  if (length > 0 && BIO_write(in_, data, static_cast<int>(length)) != static_cast<int>(length)) {
    status_ = Status::kFailed;
    failure_ = LibraryReason();
    return false;
  }
  bool open = true;
  // SSL_read runs the handshake first; once it is done, it decrypts until the
  // input holds no whole record. Room for about what came, made once.
  plain->reserve(plain->size() + length);
  for (;;) {
    size_t got = 0;
    const int result = SSL_read_ex(ssl_, scratch_.data(), scratch_.size(), &got);
    if (result != 1) {
      open = Settle(result);
      break;
    }
    plain->insert(plain->end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(got));
  }
  TakeOutput(output);
  return open;
}

bool TlsSession::Send(const uint8_t* data, size_t length, std::vector<uint8_t>* output) {
  if (!established()) return false;
  output->reserve(output->size() + RecordBytes(length));
  size_t done = 0;
  while (done < length) {
    const int step = static_cast<int>(std::min(length - done, kWriteStep));
    const int written = SSL_write(ssl_, data + done, step);
    if (written <= 0) {
      Settle(written);
      if (status_ == Status::kOpen) {  // cannot happen with memory output; never loop on it
        status_ = Status::kFailed;
        failure_ = "write refused";
      }
      return false;
    }
    done += static_cast<size_t>(written);
    TakeOutput(output);
  }
  return true;
}

size_t TlsSession::RecordBytes(size_t length) { return length + (length / kMaxRecordPlain + 1) * kRecordOverhead; }

bool TlsSession::Settle(int result) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_NONE:
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return true;
    case SSL_ERROR_ZERO_RETURN:
      status_ = Status::kClosed;
      return false;
    default:
      status_ = Status::kFailed;
      failure_ = LibraryReason();
      return false;
  }
}

void TlsSession::TakeOutput(std::vector<uint8_t>* output) {
  char* data = nullptr;
  const long pending = BIO_get_mem_data(out_, &data);
  if (pending <= 0) return;
  output->insert(output->end(), data, data + pending);
  (void)BIO_reset(out_);
}

std::string TlsSession::PeerFingerprint() const {
  if (!established()) return std::string();
  return CertificateFingerprint(SSL_get0_peer_certificate(ssl_));
}

}  // namespace vantu
