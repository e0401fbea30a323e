#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/Packet.h"

namespace vantu {

// A terminal for the benchmarks: a blocking loopback connection that sends a
// frame and reads the next answer whole.
class BenchTerminal {
 public:
  ~BenchTerminal();
  bool Connect(uint16_t port);
  bool SendFrame(const std::vector<uint8_t>& frame);
  // The next answer, or null when the connection ends.
  std::unique_ptr<Packet> Receive();

 private:
  int fd_ = -1;
  ByteBuffer receive_;
  std::vector<uint8_t> chunk_;  // read buffer, allocated once
};

std::vector<uint8_t> FrameOf(Packet& packet);

}  // namespace vantu
