#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "schema/OfflineSchema.h"

struct XXH3_state_s;

namespace vantu {

// The digest of the answers one list's rows are read from: the 128-bit XXH3
// hash of the table the list fills and each answer's length and bytes, in the
// order the answers came. Lists with the same digest came from the same
// answers byte for byte, so they read into the same rows: a download that
// finds the digest its rows were written with (ListDigestTable) need not
// write them again.
//
// A change check, not a signature: the answers come from the office's own
// cloud, and a digest only decides whether rows read from them are written
// again. XXH3 reads the 400 MB of answers of the benchmark's office in a few
// hundredths of a second where SHA-256 took a quarter of a second of the
// pass's busiest core. Digests of another length (the SHA-256 ones of earlier
// versions) never match, so those lists are written once more.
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
  ~ListDigest();
  ListDigest(const ListDigest&) = delete;
  ListDigest& operator=(const ListDigest&) = delete;

  // Adds one answer (its length first, so that answers never run together).
  void Add(const char* data, size_t size);
  void Add(const std::string& answer) { Add(answer.data(), answer.size()); }

  // The digest of the answers added so far, as 32 lowercase hex digits; the
  // answers added later go into the next one.
  std::string Finish();

 private:
  void Begin();

  struct FreeState {
    void operator()(XXH3_state_s* state) const;
  };

  const TableSchema* table_;
  std::unique_ptr<XXH3_state_s, FreeState> hash_;
};

}  // namespace vantu
