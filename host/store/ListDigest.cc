#include "host/store/ListDigest.h"

#include <cstdint>

namespace vantu {

namespace {

void AddNumber(CryptoPP::SHA256* hash, uint64_t value) {
  CryptoPP::byte bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<CryptoPP::byte>(value >> (8 * i));
  hash->Update(bytes, sizeof bytes);
}

void AddText(CryptoPP::SHA256* hash, const std::string& text) {
  AddNumber(hash, text.size());
  hash->Update(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
}

}  // namespace

ListDigest::ListDigest(const TableSchema& table) : table_(&table) { Begin(); }

void ListDigest::Begin() {
  AddNumber(&hash_, kRowsVersion);
  // The columns an answer's records fill, in order: a table of another shape
  // reads the same answers into other rows.
  AddText(&hash_, table_->insertSql);
}

void ListDigest::Add(const char* data, size_t size) {
  AddNumber(&hash_, size);
  hash_.Update(reinterpret_cast<const CryptoPP::byte*>(data), size);
}

std::string ListDigest::Finish() {
  CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
  hash_.Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (CryptoPP::byte b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  Begin();
  return hex;
}

}  // namespace vantu
