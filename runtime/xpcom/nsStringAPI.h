#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/xpcom/nsError.h"

// Text across the runtime's interfaces: UTF-16 (nsAString) and bytes
// (nsACString). The runtime owns their memory; a component reads and
// writes them only through the functions below, so their contents are the
// runtime's business.
class nsAString {
 public:
  nsAString(const nsAString&) = delete;
  nsAString& operator=(const nsAString&) = delete;

  // Runtime-owned: moz_xmalloc'ed, NUL-terminated units, or null.
  char16_t* runtimeData = nullptr;
  uint32_t runtimeLength = 0;

 protected:
  nsAString() = default;
  ~nsAString() = default;
};

class nsACString {
 public:
  nsACString(const nsACString&) = delete;
  nsACString& operator=(const nsACString&) = delete;

  char* runtimeData = nullptr;
  uint32_t runtimeLength = 0;

 protected:
  nsACString() = default;
  ~nsACString() = default;
};

// A string the caller owns: initialised and finished with the functions
// below (or by the RAII holders at the end of this file).
class nsStringContainer : public nsAString {};
class nsCStringContainer : public nsACString {};

enum nsCStringEncoding : uint32_t {
  NS_CSTRING_ENCODING_ASCII = 0,
  NS_CSTRING_ENCODING_UTF8 = 1,
  NS_CSTRING_ENCODING_NATIVE_FILESYSTEM = 2,
};

constexpr uint32_t NS_STRING_WHOLE = UINT32_MAX;

extern "C" {
nsresult NS_StringContainerInit(nsStringContainer& container);
void NS_StringContainerFinish(nsStringContainer& container);
// Copies `length` units (NS_STRING_WHOLE: up to the first NUL) of `data`.
nsresult NS_StringSetData(nsAString& text, const char16_t* data, uint32_t length);
// The units and their number; *terminated tells whether a NUL follows.
uint32_t NS_StringGetData(const nsAString& text, const char16_t** data, bool* terminated);
// A NUL-terminated copy, to free with moz_free.
char16_t* NS_StringCloneData(const nsAString& text);

nsresult NS_CStringContainerInit(nsCStringContainer& container);
void NS_CStringContainerFinish(nsCStringContainer& container);
nsresult NS_CStringSetData(nsACString& text, const char* data, uint32_t length);
uint32_t NS_CStringGetData(const nsACString& text, const char** data, bool* terminated);
char* NS_CStringCloneData(const nsACString& text);

// UTF-16 to bytes in `encoding` (ASCII keeps the low byte of each unit).
nsresult NS_UTF16ToCString(const nsAString& source, nsCStringEncoding encoding, nsACString& destination);
nsresult NS_CStringToUTF16(const nsACString& source, nsCStringEncoding encoding, nsAString& destination);

// The runtime's heap: never returns null (the process ends when memory is
// exhausted).
void* moz_xmalloc(size_t size);
void moz_free(void* pointer);
}

// A UTF-16 string on the caller's stack.
class nsString : public nsStringContainer {
 public:
  nsString() { NS_StringContainerInit(*this); }
  explicit nsString(const std::u16string& text) : nsString() { Assign(text); }
  ~nsString() { NS_StringContainerFinish(*this); }

  void Assign(const std::u16string& text) {
    NS_StringSetData(*this, text.data(), static_cast<uint32_t>(text.size()));
  }
  std::u16string Value() const { return ValueOf(*this); }

  // The text of any nsAString.
  static std::u16string ValueOf(const nsAString& text) {
    const char16_t* data = nullptr;
    const uint32_t length = NS_StringGetData(text, &data, nullptr);
    return std::u16string(data == nullptr ? u"" : data, data == nullptr ? 0 : length);
  }
};

// A byte string on the caller's stack.
class nsCString : public nsCStringContainer {
 public:
  nsCString() { NS_CStringContainerInit(*this); }
  ~nsCString() { NS_CStringContainerFinish(*this); }

  std::string Value() const {
    const char* data = nullptr;
    const uint32_t length = NS_CStringGetData(*this, &data, nullptr);
    return std::string(data == nullptr ? "" : data, data == nullptr ? 0 : length);
  }
};
