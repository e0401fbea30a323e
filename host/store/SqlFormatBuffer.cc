/*
 * Keeps one text from sqlite3_vmprintf and frees it with sqlite3_free on the next Format or on
 * destruction.
 */
#include "host/store/SqlFormatBuffer.h"

#include <sqlite3.h>

#include <cstdarg>

namespace vantu {

SqlFormatBuffer::~SqlFormatBuffer() { Clear(); }

void SqlFormatBuffer::Clear() {
  if (text_ != nullptr) {
    sqlite3_free(text_);
    // Resetting to null lets the destructor run Clear again without a second free.
    text_ = nullptr;
  }
}

const char* SqlFormatBuffer::Format(const char* format, ...) {
  Clear();
  va_list args;
  va_start(args, format);
  text_ = sqlite3_vmprintf(format, args);
  va_end(args);
  return text_;
}

}  // namespace vantu
