#pragma once

struct soap;

namespace vantu {

// Keeps a gSOAP context's HTTP as the cloud knows it although the runtime is
// built with compression (it comes with the TLS runtime): requests carry no
// "Accept-Encoding" header, so they stay byte for byte what they always were,
// and an answer with a "Content-Encoding" other than "identity" is refused
// (the call fails) instead of inflated, so that the answer size limit holds
// for what is parsed and no compressed bomb is ever expanded.
//
// Replaces the context's fposthdr and fparsehdr; call it once per context
// before its first exchange. Thread-safe.
void KeepHttpHeadersPlain(struct soap* soap);

}  // namespace vantu
