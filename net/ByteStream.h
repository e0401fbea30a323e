#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vantu {

// The bytes of one connection, as its thread moves them: everything that
// touches the connection's data on the wire goes through here, so that a
// stream that encrypts can take the plain socket's place (SocketStream)
// under the connection. Nothing blocks; a call that cannot go on now says
// EAGAIN, and the connection waits in poll() on fd() for the events the
// stream names. Used by the connection's thread only.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // The descriptor the connection's thread waits on.
  virtual int fd() const = 0;

  // Brings the stream to where bytes flow (a connect to complete, a
  // handshake): 0 once they do, EAGAIN while it waits for `*events` on
  // fd(), else the system error number (the stream is then of no use).
  virtual int Establish(short* events) = 0;

  // Bytes read (> 0), 0 at the peer's orderly end, or minus the system error
  // number (-EAGAIN: nothing for now).
  virtual ssize_t Read(uint8_t* data, size_t size) = 0;
  // Bytes taken (> 0), or minus the system error number (-EAGAIN: none for now).
  virtual ssize_t Write(const uint8_t* data, size_t size) = 0;

  // The events on fd() that let a read, or a write, go on.
  virtual short ReadEvents() const { return POLLIN; }
  virtual short WriteEvents() const { return POLLOUT; }
  // Whether bytes taken from fd() wait to be read (a stream that decrypts
  // holds them): the connection then reads again without waiting.
  virtual bool HasBuffered() const { return false; }

  // Ends the stream both ways and closes its descriptor. Once is enough;
  // the destructor closes a stream not closed yet.
  virtual void Close() = 0;
};

}  // namespace vantu
