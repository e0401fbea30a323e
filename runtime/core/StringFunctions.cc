// The string and memory functions the runtime exports to components.
#include <cstdlib>
#include <cstring>
#include <new>

#include "text/CodePage.h"
#include "runtime/xpcom/nsStringAPI.h"

namespace {

// NS_STRING_WHOLE means "count units up to the terminating zero"; any other value is taken as the
// length as given.
template <class Unit>
uint32_t LengthOf(const Unit* data, uint32_t length) {
  if (length != NS_STRING_WHOLE) return length;
  uint32_t n = 0;
  while (data[n] != 0) ++n;
  return n;
}

// Replaces the held text with a NUL-terminated copy of `length` units.
template <class Unit>
void Store(Unit*& held, uint32_t& heldLength, const Unit* data, uint32_t length) {
  // The copy is made before the held text is freed, so `data` may point into the text being
  // replaced; size_t keeps length + 1 from wrapping, and length 0 gives a one-unit buffer holding
  // only the terminator.
  Unit* copy = static_cast<Unit*>(moz_xmalloc((size_t(length) + 1) * sizeof(Unit)));
  if (length > 0) std::memcpy(copy, data, size_t(length) * sizeof(Unit));
  copy[length] = 0;
  moz_free(held);
  held = copy;
  heldLength = length;
}

// An empty container, holding nothing.
template <class Container>
void Empty(Container& container) {
  // Frees nothing; callers that own the text free it first.
  container.runtimeData = nullptr;
  container.runtimeLength = 0;
}

// The held text, or an empty one, with its length.
template <class Unit, class Text>
uint32_t DataOf(const Text& text, const Unit* empty, const Unit** data, bool* terminated) {
  // `terminated` is always true because Store and Clone always write a terminator; a container
  // holding nothing yields the static empty text, so `*data` is never null.
  if (terminated != nullptr) *terminated = true;
  if (data != nullptr) *data = text.runtimeData != nullptr ? text.runtimeData : empty;
  return text.runtimeLength;
}

template <class Unit>
Unit* Clone(const Unit* data, uint32_t length) {
  // The result belongs to the caller, who frees it with moz_free.
  Unit* copy = static_cast<Unit*>(moz_xmalloc((size_t(length) + 1) * sizeof(Unit)));
  if (length > 0) std::memcpy(copy, data, size_t(length) * sizeof(Unit));
  copy[length] = 0;
  return copy;
}

}  // namespace

extern "C" {

void* moz_xmalloc(size_t size) {
  // A zero size is raised to 1 so every call gets a distinct, non-null block.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) std::abort();  // the runtime's heap is infallible by contract
  return p;
}

void moz_free(void* pointer) { std::free(pointer); }

nsresult NS_StringContainerInit(nsStringContainer& container) {
  Empty(container);
  return NS_OK;
}

// Resetting after the free makes a second Finish free only null.
void NS_StringContainerFinish(nsStringContainer& container) {
  moz_free(container.runtimeData);
  Empty(container);
}

nsresult NS_StringSetData(nsAString& text, const char16_t* data, uint32_t length) {
  // A null pointer stores empty text whatever `length` says.
  if (data == nullptr) data = u"", length = 0;
  Store(text.runtimeData, text.runtimeLength, data, LengthOf(data, length));
  return NS_OK;
}

uint32_t NS_StringGetData(const nsAString& text, const char16_t** data, bool* terminated) {
  return DataOf<char16_t>(text, u"", data, terminated);
}

char16_t* NS_StringCloneData(const nsAString& text) {
  return Clone<char16_t>(text.runtimeData != nullptr ? text.runtimeData : u"", text.runtimeLength);
}

nsresult NS_CStringContainerInit(nsCStringContainer& container) {
  Empty(container);
  return NS_OK;
}

void NS_CStringContainerFinish(nsCStringContainer& container) {
  moz_free(container.runtimeData);
  Empty(container);
}

nsresult NS_CStringSetData(nsACString& text, const char* data, uint32_t length) {
  if (data == nullptr) data = "", length = 0;
  Store(text.runtimeData, text.runtimeLength, data, LengthOf(data, length));
  return NS_OK;
}

uint32_t NS_CStringGetData(const nsACString& text, const char** data, bool* terminated) {
  return DataOf<char>(text, "", data, terminated);
}

char* NS_CStringCloneData(const nsACString& text) {
  return Clone<char>(text.runtimeData != nullptr ? text.runtimeData : "", text.runtimeLength);
}

// Null source data reads as empty text.
nsresult NS_UTF16ToCString(const nsAString& source, nsCStringEncoding encoding, nsACString& destination) {
  const std::u16string units(source.runtimeData != nullptr ? source.runtimeData : u"", source.runtimeLength);
  std::string bytes;
  if (encoding == NS_CSTRING_ENCODING_ASCII) {
    for (char16_t unit : units) bytes += static_cast<char>(unit & 0xFF);
  } else {
    // Linux file names are bytes; the runtime writes them as UTF-8.
    bytes = vantu::Utf16ToUtf8ReplacingInvalid(units);
  }
  return NS_CStringSetData(destination, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

nsresult NS_CStringToUTF16(const nsACString& source, nsCStringEncoding encoding, nsAString& destination) {
  const std::string bytes(source.runtimeData != nullptr ? source.runtimeData : "", source.runtimeLength);
  std::u16string units;
  if (encoding == NS_CSTRING_ENCODING_ASCII) {
    // The unsigned char cast maps bytes 0x80 to 0xFF onto U+0080 to U+00FF instead of
    // sign-extending them to 0xFF80 and above.
    for (char byte : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(byte));
  } else {
    units = vantu::Utf8ToUtf16ReplacingInvalid(bytes);
  }
  return NS_StringSetData(destination, units.data(), static_cast<uint32_t>(units.size()));
}

}  // extern "C"
