/*
 * Implements ByteBuffer over a vector whose size is the write position, with read_ as a separate
 * index that may run past the end. Writes append big-endian bytes. Reads consume from read_ and
 * yield zeros beyond the end while still advancing, which Unread and UnreadData clamp.
 */
#include "protocol/ByteBuffer.h"

#include <cstring>

namespace vantu {

ByteBuffer::ByteBuffer(size_t capacity) { bytes_.reserve(capacity); }

void ByteBuffer::WriteU8(uint8_t value) { bytes_.push_back(value); }

void ByteBuffer::WriteU16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  WriteBytes(b, sizeof b);
}

void ByteBuffer::WriteU32(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  WriteBytes(b, sizeof b);
}

void ByteBuffer::WriteBytes(const void* data, size_t size) {
  if (size == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

uint8_t ByteBuffer::ReadU8() {
  uint8_t value = read_ < bytes_.size() ? bytes_[read_] : 0;
  ++read_;
  return value;
}

uint16_t ByteBuffer::ReadU16() {
  uint16_t high = ReadU8();
  // high is read in its own statement, because inside one expression the order of the two ReadU8
  // calls would be unspecified.
  return static_cast<uint16_t>((high << 8) | ReadU8());
}

uint32_t ByteBuffer::ReadU32() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | ReadU8();
  return value;
}

void ByteBuffer::ReadBytes(size_t size, std::vector<uint8_t>* out) {
  size_t available = Unread() < size ? Unread() : size;
  const uint8_t* from = UnreadData();
  out->insert(out->end(), from, from + available);
  // With 3 bytes unread and size 5, out gets the 3 bytes and 2 zeros, and read_ still moves by 5.
  out->resize(out->size() + (size - available), 0);
  read_ += size;
}

size_t ByteBuffer::Unread() const { return read_ < bytes_.size() ? bytes_.size() - read_ : 0; }

void ByteBuffer::Clear() {
  bytes_.clear();
  read_ = 0;
}

void ByteBuffer::Compact() {
  if (read_ == 0) return;
  // A read position at or past the end leaves nothing to keep.
  if (read_ >= bytes_.size()) {
    Clear();
    return;
  }
  std::memmove(bytes_.data(), bytes_.data() + read_, bytes_.size() - read_);
  bytes_.resize(bytes_.size() - read_);
  read_ = 0;
}

std::vector<uint8_t> ByteBuffer::Release() {
  std::vector<uint8_t> out;
  out.swap(bytes_);
  read_ = 0;
  return out;
}

void ByteBuffer::Swap(std::vector<uint8_t>* bytes) {
  bytes_.swap(*bytes);
  read_ = 0;
}

}  // namespace vantu
