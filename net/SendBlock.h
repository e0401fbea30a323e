#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vantu {

// Bytes handed to the TCP kit for sending, together with whatever keeps them
// alive until they are written: bytes of its own (a copy, or a vector handed
// over), or bytes that an owner shared with it keeps alive, so that a large
// block is never copied. Moving it keeps data() where it is.
class SendBlock {
 public:
  // Owns `bytes`.
  explicit SendBlock(std::vector<uint8_t>&& bytes) : owned_(std::move(bytes)) {}
  // `data` and `size` stay valid as long as `owner` lives.
  SendBlock(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
      : owner_(std::move(owner)), shared_(data), sharedSize_(size) {}

  const uint8_t* data() const { return owner_ ? shared_ : owned_.data(); }
  size_t size() const { return owner_ ? sharedSize_ : owned_.size(); }
  bool empty() const { return size() == 0; }

 private:
  std::vector<uint8_t> owned_;
  std::shared_ptr<const void> owner_;
  const uint8_t* shared_ = nullptr;
  size_t sharedSize_ = 0;
};

}  // namespace vantu
