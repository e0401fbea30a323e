/*
 * Wraps a gSOAP context's HTTP header writer and parser. Outgoing Accept-Encoding headers are
 * dropped, an incoming Content-Encoding other than identity fails the call with SOAP_ZLIB_ERROR,
 * and every other header goes to the runtime's own functions.
 */
#include "cloud/PlainHttpHeaders.h"

#include <strings.h>

#include <mutex>

#include "cloud/soap/soapH.h"

namespace vantu {

namespace {

// The runtime's own header functions: the same for every context, taken from
// the first one.
std::once_flag gOnce;
int (*gPostHeader)(struct soap*, const char*, const char*) = nullptr;
int (*gParseHeader)(struct soap*, const char*, const char*) = nullptr;

int PostHeader(struct soap* soap, const char* key, const char* value) {
  if (key != nullptr && strcasecmp(key, "Accept-Encoding") == 0) return SOAP_OK;
  return gPostHeader(soap, key, value);
}

int ParseHeader(struct soap* soap, const char* key, const char* value) {
  if (key != nullptr && strcasecmp(key, "Content-Encoding") == 0 &&
      (value == nullptr || strcasecmp(value, "identity") != 0)) {
    return soap->error = SOAP_ZLIB_ERROR;
  }
  return gParseHeader(soap, key, value);
}

}  // namespace

void KeepHttpHeadersPlain(struct soap* soap) {
  // The runtime's functions are taken only from the first context. Taking them again from a
  // context that is already wrapped would store PostHeader as its own target and recurse.
  std::call_once(gOnce, [soap] {
    gPostHeader = soap->fposthdr;
    gParseHeader = soap->fparsehdr;
  });
  soap->fposthdr = PostHeader;
  soap->fparsehdr = ParseHeader;
}

}  // namespace vantu
