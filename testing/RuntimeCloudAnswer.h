#pragma once

// What the SOAP runtime's own reading makes of one cloud answer, fed from
// memory instead of a connection, with the cloud client's settings (UTF-8
// pass-through, the service's namespace table, its HTTP header rules).
// Header only: the includer links the cloud library.

#include <algorithm>
#include <cstring>
#include <string>

#include "cloud/PlainHttpHeaders.h"
#include "cloud/soap/CloudNamespaces.h"
#include "cloud/soap/soapH.h"

namespace vantu {

namespace runtime_answer_detail {

struct MemoryInput {
  const std::string* bytes;
  size_t at;
};

inline size_t ReadMemory(struct soap* soap, char* buffer, size_t length) {
  auto* input = static_cast<MemoryInput*>(soap->user);
  const size_t count = std::min(length, input->bytes->size() - input->at);
  std::memcpy(buffer, input->bytes->data() + input->at, count);
  input->at += count;
  return count;
}

}  // namespace runtime_answer_detail

// True when the runtime reads `answer` (a whole HTTP answer) as a good
// answer to Terminal_GetAccessFlag that carries its result element; the
// element's text is then in `result`.
inline bool RuntimeReadsAccessFlag(const std::string& answer, std::string* result) {
  struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
  KeepHttpHeadersPlain(soap);
  soap_set_namespaces(soap, CloudNamespaces());
  runtime_answer_detail::MemoryInput input{&answer, 0};
  soap->user = &input;
  soap->frecv = runtime_answer_detail::ReadMemory;
  ns1__Terminal_USCOREGetAccessFlagResponse response;
  const bool read = soap_recv_ns1__Terminal_USCOREGetAccessFlag(soap, response) == SOAP_OK &&
                    response.Terminal_USCOREGetAccessFlagResult != nullptr;
  if (read) *result = *response.Terminal_USCOREGetAccessFlagResult;
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return read;
}

}  // namespace vantu
