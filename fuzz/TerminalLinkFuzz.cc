// The first bytes of a terminal's connection and the second version's path,
// as the host takes them (TerminalLink), without the TCP kit. The input's
// first byte chooses:
//   bit 0 clear: the rest is what a peer sends, cut into reads of sizes the
//     input also gives; it chooses the link's version by its first byte and
//     is then read as plain frames or as TLS records;
//   bit 0 set: the rest is what a terminal sends inside a TLS session with
//     the host (the handshake done in memory first), sealed into records.
// Bit 1: whether the office serves the plain link. Properties: the version
// is the one the first byte names; what TLS carries reaches the frame
// decoder exactly as it was sent, however it was cut into reads; a session
// that failed delivers nothing more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/unit/TerminalLink.h"
#include "protocol/Frame.h"

namespace vantu {
namespace {

// The host's limit on a terminal's frames.
constexpr uint32_t kHostFrameLimit = 4096;

const std::shared_ptr<const TlsContext>& HostContext() {
  static const std::shared_ptr<const TlsContext> context = [] {
    std::string error;
    return TlsContext::ForServer(MakeSelfSignedCertificate({"FUZZ-HOST", {}, {}}, {}), &error);
  }();
  return context;
}

const std::shared_ptr<const TlsContext>& TerminalContext() {
  static const std::shared_ptr<const TlsContext> context = TlsContext::ForClient();
  return context;
}

// Takes every complete frame out of `buffer`, as the host's request path does.
void DecodeAll(ByteBuffer& buffer) {
  for (;;) {
    DecodedFrame frame = DecodeFrame(buffer, kHostFrameLimit);
    if (frame.status == FrameStatus::kIncomplete || frame.status == FrameStatus::kBadLength) break;
  }
  buffer.Compact();
}

// Feeds `data` to `link` in reads whose sizes come from `cuts` (cycled);
// the plain bytes that come out are appended to `plain` (or, on the plain
// link, the bytes themselves). false once the link ended the connection.
bool Feed(TerminalLink& link, const uint8_t* data, size_t size, const uint8_t* cuts, size_t cutCount,
          std::vector<uint8_t>* plain) {
  size_t at = 0;
  for (size_t read = 0; at < size; ++read) {
    const size_t step = std::min<size_t>(size - at, cutCount == 0 ? size : 1 + cuts[read % cutCount] * 16u);
    std::vector<uint8_t> output;
    const size_t before = plain->size();
    const bool open = link.Receive(data + at, step, plain, &output);
    if (link.version() == TerminalLink::Version::kPlain) plain->insert(plain->end(), data + at, data + at + step);
    if (!open) {
      FUZZ_CHECK(plain->size() >= before);
      return false;
    }
    at += step;
  }
  return true;
}

void RawPeer(const uint8_t* data, size_t size, bool plainAllowed) {
  if (size < 2) return;
  const size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return;
  const uint8_t* cuts = data + 1;
  data += 1 + cutCount;
  size -= 1 + cutCount;
  if (size == 0) return;
  TerminalLink link(HostContext(), plainAllowed);
  std::vector<uint8_t> plain;
  const bool open = Feed(link, data, size, cuts, cutCount, &plain);
  FUZZ_CHECK(link.version() == TerminalLink::VersionFor(data[0], true, plainAllowed));
  if (link.version() == TerminalLink::Version::kRefused) FUZZ_CHECK(!open && plain.empty());
  ByteBuffer buffer;
  buffer.WriteBytes(plain.data(), plain.size());
  DecodeAll(buffer);
}

void InsideTls(const uint8_t* data, size_t size, bool plainAllowed) {
  TerminalLink link(HostContext(), plainAllowed);
  TlsSession terminal(TerminalContext());
  std::vector<uint8_t> toHost, toTerminal, plain;
  FUZZ_CHECK(terminal.Start(&toHost));
  for (int round = 0; round < 3 && !terminal.established(); ++round) {
    FUZZ_CHECK(link.Receive(toHost.data(), toHost.size(), &plain, &toTerminal));
    toHost.clear();
    FUZZ_CHECK(terminal.Receive(toTerminal.data(), toTerminal.size(), &plain, &toHost));
    toTerminal.clear();
  }
  FUZZ_CHECK(terminal.established() && plain.empty());
  std::vector<uint8_t> records;
  if (size > 0) FUZZ_CHECK(terminal.Send(data, size, &records));
  if (!toHost.empty()) records.insert(records.begin(), toHost.begin(), toHost.end());
  // Reads cut by the input's own bytes.
  FUZZ_CHECK(Feed(link, records.data(), records.size(), data, std::min<size_t>(size, 4), &plain));
  FUZZ_CHECK(plain == std::vector<uint8_t>(data, data + size));
  ByteBuffer buffer;
  buffer.WriteBytes(plain.data(), plain.size());
  DecodeAll(buffer);
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (vantu::QuietLogs(), true);
  (void)quiet;
  if (size == 0) return 0;
  const bool plainAllowed = (data[0] & 2) != 0;
  if (data[0] & 1) {
    vantu::InsideTls(data + 1, size - 1, plainAllowed);
  } else {
    vantu::RawPeer(data + 1, size - 1, plainAllowed);
  }
  return 0;
}
