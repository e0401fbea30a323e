#pragma once

#include <cstddef>
#include <cstdint>

#include "host/store/SqliteDb.h"

namespace vantu {

// The bytes of a complete database file built in memory, held without a copy:
// they stay inside the in-memory connection that built them and go when the
// image is destroyed. Move-only; not shared between threads while moved.
// An empty image (size 0) stands for "no image".
class DatabaseImage {
 public:
  DatabaseImage() = default;
  // Takes over `db`, which was opened with SqliteDb::OpenMemoryImage and holds
  // the finished database. Throws SqliteException when it has no image.
  explicit DatabaseImage(SqliteDb&& db);
  DatabaseImage(DatabaseImage&& other) noexcept;
  DatabaseImage& operator=(DatabaseImage&& other) noexcept;
  DatabaseImage(const DatabaseImage&) = delete;
  DatabaseImage& operator=(const DatabaseImage&) = delete;
  virtual ~DatabaseImage() = default;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  SqliteDb db_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vantu
