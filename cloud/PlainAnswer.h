#pragma once

#include <cstddef>
#include <string>

namespace vantu {

// The cloud answers every call in one plain shape:
//
//   HTTP/1.1 200 OK                                  (or HTTP/1.0)
//   Content-Type: application/soap+xml; charset=utf-8; action="..."
//   Content-Length: N
//   ...                                              (other headers)
//
//   <?xml version="1.0" encoding="UTF-8"?>           (optional)
//   <SOAP-ENV:Envelope xmlns:SOAP-ENV="..." ...><SOAP-ENV:Body>
//   <ns1:XResponse><ns1:XResult>text</ns1:XResult></ns1:XResponse>
//   </SOAP-ENV:Body></SOAP-ENV:Envelope>
//
// The SOAP runtime reads such an answer one character at a time through
// several layers, which costs several times what the cloud spends sending
// it; a list page is megabytes. These functions read that one shape straight
// from the answer's bytes, and only when they are sure to read it exactly as
// the runtime would: the same result text, and the runtime's call succeeding
// on the same bytes. Anything else is not plain, and the caller gives the
// very same bytes to the runtime, which then decides (faults, other
// encodings, chunked or compressed bodies, headers in the envelope, numeric
// character references, CDATA, comments, attributes other than namespace
// declarations, text that is not UTF-8, carriage returns or other control
// characters in the result, an empty result element written as "<X/>", ...).
//
// Stateless; safe on any thread.

// How far an HTTP answer that begins with `size` bytes at `bytes` has come.
struct PlainAnswerFrame {
  enum State {
    kHeadIncomplete,  // its head has not all arrived yet
    kPlain,           // a plain head: the whole answer is `length` bytes
    kNotPlain,        // not plain: leave it to the runtime
  };
  State state;
  std::size_t length;      // kPlain only: head and body together
  std::size_t bodyOffset;  // kPlain only: where the body begins
};
PlainAnswerFrame FramePlainAnswer(const char* bytes, std::size_t size);

// The result text of `operation` (its XML name, e.g. "Terminal_GetAccessFlag":
// the elements "Terminal_GetAccessFlagResponse" and
// "Terminal_GetAccessFlagResult" in the service namespace) from `answer`,
// which holds one whole HTTP answer and nothing more. True when the answer
// is plain: the text is then moved out of `answer` into `result` (decoded in
// place, without a copy of the page). False otherwise, with `answer`
// unchanged.
bool TakePlainResult(std::string* answer, const std::string& operation, std::string* result);

}  // namespace vantu
