/*
 * Returns the first OpenSSL error on this thread as text, and drops any errors queued after it.
 */
#include "net/tls/LibraryError.h"

#include <openssl/err.h>

namespace vantu {

std::string TakeLibraryError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace vantu
