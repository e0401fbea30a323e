#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantu {

// A growable byte array with a read position and a write position, the unit
// of every packet body, frame and connection receive buffer. Integers are
// big-endian. Reading past the bytes held yields zeros and still advances the
// read position, so a short body decodes to empty fields instead of failing.
//
// Not thread-safe: a buffer belongs to one packet or one connection.
class ByteBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  explicit ByteBuffer(size_t capacity = kDefaultCapacity);

  void WriteU8(uint8_t value);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteBytes(const void* data, size_t size);

  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  // Appends `size` read bytes to `out` (zeros for bytes not held).
  void ReadBytes(size_t size, std::vector<uint8_t>* out);

  // Bytes held minus the read position; 0 once the read position is past the end.
  size_t Unread() const;
  void Clear();

  size_t ReadPosition() const { return read_; }
  void SetReadPosition(size_t position) { read_ = position; }
  size_t WritePosition() const { return bytes_.size(); }

  // The bytes held, from offset 0 to the write position.
  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  const uint8_t* UnreadData() const { return bytes_.data() + (read_ < bytes_.size() ? read_ : bytes_.size()); }

  // Drops the bytes already read, keeping the unread ones at the front; the
  // receive paths call it so that a long-lived buffer does not grow without end.
  void Compact();

  // Moves the content out (for writing a received file without a copy).
  std::vector<uint8_t> Release();
  void Swap(std::vector<uint8_t>* bytes);

 private:
  std::vector<uint8_t> bytes_;
  size_t read_ = 0;
};

}  // namespace vantu
