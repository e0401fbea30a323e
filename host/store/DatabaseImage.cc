/*
 * Builds a DatabaseImage from the main database image that the connection returns, with its size.
 * Moves hand over the connection, pointer and size, and leave the source at null and 0, so its
 * empty() is true.
 */
#include "host/store/DatabaseImage.h"

#include <utility>

namespace vantu {

DatabaseImage::DatabaseImage(SqliteDb&& db) : db_(std::move(db)) {
  int64_t size = 0;
  data_ = db_.MainImage(&size);
  size_ = static_cast<size_t>(size);
}

DatabaseImage::DatabaseImage(DatabaseImage&& other) noexcept
    : db_(std::move(other.db_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

DatabaseImage& DatabaseImage::operator=(DatabaseImage&& other) noexcept {
  if (this != &other) {
    db_ = std::move(other.db_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace vantu
