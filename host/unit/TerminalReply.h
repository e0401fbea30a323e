#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/store/DatabaseImage.h"

namespace vantu {

// One answer of the host as it goes out on a terminal's connection: the
// bytes of one frame. A database hand-out is the frame's header followed on
// the wire by the account's database image, which goes out as the store
// built it, without being copied into a packet body and again into a frame.
struct TerminalReply {
  // The whole frame; for a hand-out, its header alone.
  std::vector<uint8_t> frame;
  // A hand-out's image (the rest of the frame); null for any other answer.
  std::shared_ptr<const DatabaseImage> database;
  // The answer to a correct identification: the peer is a terminal.
  bool identified = false;
};

}  // namespace vantu
