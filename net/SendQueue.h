#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "net/SendBlock.h"

namespace vantu {

// A connection's outgoing blocks, in Send order: queued, written as far as
// the system takes them, then handed back one by one for their reports.
// Used by the connection's one thread only.
class SendQueue {
 public:
  void Push(SendBlock block) {
    queuedBytes_ += block.size();
    blocks_.push_back(std::move(block));
  }

  // Writes what is queued and not written yet, through `write(data, size)`,
  // which returns the bytes the system took or minus the system's error
  // number, until all is written (0) or the system takes no more for now
  // (EAGAIN), or a write fails (its error number). `*progressed` tells
  // whether any byte was taken.
  template <class Write>
  int WriteQueued(Write&& write, bool* progressed) {
    *progressed = false;
    while (written_ < blocks_.size()) {
      const SendBlock& block = blocks_[written_];
      ssize_t sent = write(block.data() + writeOffset_, block.size() - writeOffset_);
      if (sent == -EINTR) continue;
      if (sent == -EAGAIN || sent == -EWOULDBLOCK) return EAGAIN;
      if (sent < 0) return static_cast<int>(-sent);
      *progressed = true;
      queuedBytes_ -= static_cast<size_t>(sent);
      writeOffset_ += static_cast<size_t>(sent);
      if (writeOffset_ == block.size()) {
        writeOffset_ = 0;
        ++written_;
      }
    }
    return 0;
  }

  // Whether a block was written whole and not taken yet.
  bool HasWritten() const { return written_ > 0; }
  // The first block written whole, off the queue. REQUIRES: HasWritten().
  SendBlock TakeWritten() {
    SendBlock block = std::move(blocks_.front());
    blocks_.pop_front();
    --written_;
    return block;
  }

  // Bytes queued and not written yet.
  size_t queuedBytes() const { return queuedBytes_; }

  void Clear() {
    blocks_.clear();
    written_ = 0;
    writeOffset_ = 0;
    queuedBytes_ = 0;
  }

 private:
  // The first `written_` blocks were written whole; of the next one,
  // `writeOffset_` bytes were written.
  std::deque<SendBlock> blocks_;
  size_t written_ = 0;
  size_t writeOffset_ = 0;
  size_t queuedBytes_ = 0;
};

}  // namespace vantu
