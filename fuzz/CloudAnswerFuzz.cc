// The cloud's HTTP answers to the client's plain reading (FramePlainAnswer,
// TakePlainResult), checked against the SOAP runtime's own reading of the
// same bytes. An input that does not begin with "HTTP/" is taken as the
// body of a 200 answer of the cloud's head, so that most inputs reach the
// envelope. Properties: an answer the plain reading takes, the runtime reads
// too, with the very same result text; one it leaves stays as it came; a
// plain frame's length covers at least the head.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/PlainAnswer.h"
#include "fuzz/FuzzSupport.h"
#include "testing/RuntimeCloudAnswer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantu::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.compare(0, 5, "HTTP/") != 0) {
    input = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
            std::to_string(input.size()) + "\r\n\r\n" + input;
  }
  const PlainAnswerFrame frame = FramePlainAnswer(input.data(), input.size());
  if (frame.state == PlainAnswerFrame::kPlain) FUZZ_CHECK(frame.length >= input.find("\r\n\r\n") + 4);

  std::string answer = input;
  std::string result;
  if (!TakePlainResult(&answer, "Terminal_GetAccessFlag", &result)) {
    FUZZ_CHECK(answer == input);
    return 0;
  }
  std::string runtime;
  FUZZ_CHECK(RuntimeReadsAccessFlag(input, &runtime));
  FUZZ_CHECK(runtime == result);
  return 0;
}
