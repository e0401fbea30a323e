#pragma once

#include <cstdint>

namespace vantu {

// Identifies one TCP connection of a server for the server's whole life
// (numbers start at 1 and are never reused, not even across a restart).
using ConnId = uint64_t;

// What a listener event tells the TCP kit.
enum HandleResult : int {
  HR_OK = 0,      // handled
  HR_IGNORE = 1,  // not handled; the kit goes on as if handled
  HR_ERROR = 2,   // failure: from OnReceive or OnAccept the kit closes the connection
};

// The socket operation an error event is about. The numbers are what the
// host's log shows ("OP: %d").
enum class SocketOperation : int {
  kUnknown = 0,
  kAccept = 1,
  kConnect = 2,
  kSend = 3,
  kReceive = 4,
  kClose = 5,
};

}  // namespace vantu
