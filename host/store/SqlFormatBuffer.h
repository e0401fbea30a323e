#pragma once

namespace vantu {

// One SQL text formatted by SQLite's printf: "%Q" gives a quoted literal with
// inner quotes doubled (NULL for a null pointer), "%q" the same without the
// outer quotes, "%d" a decimal integer. Every SQL text that carries a value is
// built here, never by concatenation.
class SqlFormatBuffer {
 public:
  SqlFormatBuffer() = default;
  SqlFormatBuffer(const SqlFormatBuffer&) = delete;
  SqlFormatBuffer& operator=(const SqlFormatBuffer&) = delete;
  virtual ~SqlFormatBuffer();

  // Frees the previous text and formats a new one. Returns the text; null only
  // when memory runs out.
  // (No printf format attribute: the compiler does not know "%Q".)
  const char* Format(const char* format, ...);
  // The current text; null when nothing was formatted.
  const char* Text() const { return text_; }
  operator const char*() const { return text_; }

 private:
  void Clear();

  char* text_ = nullptr;
};

}  // namespace vantu
