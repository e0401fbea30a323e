#pragma once

#include <cryptopp/sha.h>

#include <cstddef>
#include <string>

#include "schema/OfflineSchema.h"

namespace vantu {

// The digest of the answers one list's rows are read from: SHA-256 over the
// table the list fills and each answer's length and bytes, in the order the
// answers came. Lists with the same digest came from the same answers byte
// for byte, so they read into the same rows: a download that finds the digest
// its rows were written with (ListDigestTable) need not write them again.
//
// kRowsVersion is part of every digest. Raise it whenever the way answers
// become rows changes (the list page reader, RecordRows, the columns a member
// fills): rows written the old way then no longer pass for current ones.
//
// Not shared between threads.
class ListDigest {
 public:
  static const int kRowsVersion = 1;

  explicit ListDigest(const TableSchema& table);

  // Adds one answer (its length first, so that answers never run together).
  void Add(const char* data, size_t size);
  void Add(const std::string& answer) { Add(answer.data(), answer.size()); }

  // The digest of the answers added so far, as 64 lowercase hex digits; the
  // answers added later go into the next one.
  std::string Finish();

 private:
  void Begin();

  const TableSchema* table_;
  CryptoPP::SHA256 hash_;
};

}  // namespace vantu
