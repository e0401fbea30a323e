#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/SendBlock.h"
#include "net/TcpTypes.h"

namespace vantu {

// What the host's request path needs of its terminal connections: the
// TCP server's calls of the same names (see TcpServer), with the bytes
// carried by whichever version of the link the connection speaks
// (TerminalLinks). Every call may come from any thread.
class TerminalPort {
 public:
  virtual ~TerminalPort() = default;

  virtual bool Send(ConnId conn, const uint8_t* data, size_t length) = 0;
  // A large block, sent without a copy where the link allows.
  virtual bool Send(ConnId conn, SendBlock data) = 0;
  virtual bool Disconnect(ConnId conn) = 0;
  virtual bool Confirm(ConnId conn) = 0;
  virtual bool PauseReceive(ConnId conn) = 0;
  virtual bool ResumeReceive(ConnId conn) = 0;
};

}  // namespace vantu
