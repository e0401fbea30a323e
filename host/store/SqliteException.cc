/*
 * Turns SQLite result codes and texts into exceptions whose message is one buffer from
 * sqlite3_mprintf, prefixed with the code's name and number. BuildMessage and CodeName produce the
 * text. The constructors, the copy and the assignment each allocate a buffer of their own, and the
 * destructor frees it, so no two exceptions share one.
 */
#include "host/store/SqliteException.h"

#include <sqlite3.h>

namespace vantu {

namespace {

// Indexed by primary result code, so each name's position is its code, 0 through 25.
const char* const kPrimaryCodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE",
};

char* BuildMessage(int code, const char* text) {
  return sqlite3_mprintf("%s[%d]: %s", SqliteException::CodeName(code), code,
                         text != nullptr ? text : "");
}

}  // namespace

const char* SqliteException::CodeName(int code) {
  const int count = static_cast<int>(sizeof(kPrimaryCodeNames) / sizeof(kPrimaryCodeNames[0]));
  // Codes 0 to 25 come from the table; 26 and above, an extended code such as 261 among them, fall
  // through to the checks below.
  if (code >= 0 && code < count) return kPrimaryCodeNames[code];
  if (code == SQLITE_ROW) return "SQLITE_ROW";
  if (code == SQLITE_DONE) return "SQLITE_DONE";
  if (code == kLayerError) return "DB_LAYER_ERROR";
  return "UNKNOWN_ERROR";
}

// The message is built in the initializer, before the body frees `text`, so the text is copied
// before it goes.
SqliteException::SqliteException(int code, char* text, bool freeText)
    : code_(code), message_(BuildMessage(code, text)) {
  if (freeText && text != nullptr) sqlite3_free(text);
}

SqliteException::SqliteException(int code, const char* text)
    : code_(code), message_(BuildMessage(code, text)) {}

SqliteException::SqliteException(const SqliteException& other)
    : code_(other.code_), message_(sqlite3_mprintf("%s", other.Message())) {}

SqliteException& SqliteException::operator=(const SqliteException& other) {
  if (this != &other) {
    // The duplicate is allocated before the old message is freed.
    char* copy = sqlite3_mprintf("%s", other.Message());
    sqlite3_free(message_);
    message_ = copy;
    code_ = other.code_;
  }
  return *this;
}

SqliteException::~SqliteException() { sqlite3_free(message_); }

const char* SqliteException::Message() const {
  // sqlite3_mprintf gives null only when memory runs out.
  return message_ != nullptr ? message_ : "";
}

}  // namespace vantu
