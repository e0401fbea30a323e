/*
 * Gives a SendBlock ownership of a vector through a shared pointer, so data() stays valid while
 * the block lives.
 */
#include "net/ConnectionParts.h"

#include <utility>

namespace vantu {

SendBlock::SendBlock(std::vector<uint8_t>&& bytes) {
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

}  // namespace vantu
