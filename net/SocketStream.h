#pragma once

#include <memory>

#include "net/ByteStream.h"
#include "net/SocketAddress.h"

namespace vantu {

// A TCP socket as a connection's byte stream, plain: what it reads and
// writes is what the peer sees.
class SocketStream final : public ByteStream {
 public:
  // A connected socket (an accepted one), which the stream owns.
  explicit SocketStream(int socket);
  // A new socket that connects to `peer` when established. Null when the
  // system made no socket; `*error` then tells why.
  static std::unique_ptr<SocketStream> Connecting(const SocketAddress& peer, int* error);
  ~SocketStream() override;

  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  int fd() const override { return socket_; }
  int Establish(short* events) override;
  ssize_t Read(uint8_t* data, size_t size) override;
  ssize_t Write(const uint8_t* data, size_t size) override;
  void Close() override;

 private:
  enum class Phase { kConnect, kConnecting, kConnected };

  SocketStream(int socket, const SocketAddress& peer);

  int socket_;
  Phase phase_;
  const SocketAddress peer_;  // while connecting
};

}  // namespace vantu
