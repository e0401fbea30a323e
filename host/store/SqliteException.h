#pragma once

namespace vantu {

// The one failure type of the SQLite access layer. Its message reads
// "<code name>[<code>]: <text>", for example "SQLITE_BUSY[5]: database is locked";
// code 1000 ("DB_LAYER_ERROR") marks the layer's own errors.
//
// The message is allocated by SQLite's printf and freed with sqlite3_free when
// the exception is destroyed; copying duplicates it.
class SqliteException {
 public:
  static const int kLayerError = 1000;

  // Builds the message from `code` and `text` (null reads as the empty text).
  // When `freeText` is set and `text` is not null, `text` was allocated by
  // SQLite and is freed here.
  SqliteException(int code, char* text, bool freeText);
  SqliteException(int code, const char* text);
  SqliteException(const SqliteException& other);
  SqliteException& operator=(const SqliteException& other);
  virtual ~SqliteException();

  int Code() const { return code_; }
  // Never null.
  const char* Message() const;

  // The published name of a primary result code, "DB_LAYER_ERROR" for 1000,
  // "UNKNOWN_ERROR" for anything else.
  static const char* CodeName(int code);

 private:
  int code_;
  char* message_;
};

}  // namespace vantu
