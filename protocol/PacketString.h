#pragma once

#include <string>

#include "protocol/ByteBuffer.h"

namespace vantu {

// Longest UTF-8 form a string field can carry.
constexpr size_t kMaxWireStringBytes = 255;

// Writes a narrow GBK string as a length byte and its UTF-8 bytes. A string
// whose UTF-8 form exceeds 255 bytes is cut at the last whole character that
// fits, so the length byte always matches what follows.
void WriteString(ByteBuffer& buffer, const std::string& gbk);

// Reads a string field and returns it as narrow GBK text. Conversion stops at
// the first invalid UTF-8 sequence; missing bytes read as zeros.
std::string ReadString(ByteBuffer& buffer);

// The length byte for L UTF-8 bytes (0..255) and back.
uint8_t EncodeStringLength(size_t length);
size_t DecodeStringLength(uint8_t lengthByte);

}  // namespace vantu
