/*
 * Computes ListDigest with a streaming XXH3 128-bit state. Begin resets the state and feeds it
 * kRowsVersion and the table's insertSql. Add feeds each answer's length and then its bytes.
 * Finish turns the hash into hex and calls Begin again, so the next answers start a new digest.
 */
#include "host/store/ListDigest.h"

#include <xxhash.h>

#include <cstdint>
#include <new>

namespace vantu {

void ListDigest::FreeState::operator()(XXH3_state_s* state) const { XXH3_freeState(state); }

namespace {

// Feeds the value as 8 bytes, lowest byte first, so the digest does not depend on the machine's
// byte order; 5 becomes 05 00 00 00 00 00 00 00.
void AddNumber(XXH3_state_t* hash, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  XXH3_128bits_update(hash, bytes, sizeof bytes);
}

void AddText(XXH3_state_t* hash, const std::string& text) {
  AddNumber(hash, text.size());
  XXH3_128bits_update(hash, text.data(), text.size());
}

}  // namespace

ListDigest::ListDigest(const TableSchema& table) : table_(&table), hash_(XXH3_createState()) {
  if (!hash_) throw std::bad_alloc();
  Begin();
}

ListDigest::~ListDigest() = default;

void ListDigest::Begin() {
  XXH3_128bits_reset(hash_.get());
  AddNumber(hash_.get(), kRowsVersion);
  // The columns an answer's records fill, in order: a table of another shape
  // reads the same answers into other rows.
  AddText(hash_.get(), table_->insertSql);
}

void ListDigest::Add(const char* data, size_t size) {
  AddNumber(hash_.get(), size);
  XXH3_128bits_update(hash_.get(), data, size);
}

std::string ListDigest::Finish() {
  XXH128_canonical_t digest;
  XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(hash_.get()));
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest.digest);
  // The 16 canonical bytes become two hex digits each, high nibble first: 0x3a gives "3a", for 32
  // digits in all.
  for (unsigned char b : digest.digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  Begin();
  return hex;
}

}  // namespace vantu
