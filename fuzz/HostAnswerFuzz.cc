// The host client's reading of what a host sends: the frames of its
// receive buffer (TakeHostFrames, with the client's frame limit) and what
// each packet answers (ReadHostAnswer). The stream arrives once whole and
// once in reads of growing size. Properties: the answers do not depend on
// how the stream was cut; a bad length empties the buffer; a verdict comes
// only from a verification receipt.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "component/hostclient/HPSocketClient.h"
#include "component/hostclient/HostAnswerReader.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/Packet.h"

namespace vantu {
namespace {

using Answer = std::tuple<HostAnswer::Kind, uint8_t, std::vector<uint8_t>>;

Answer Read(const Packet& packet) {
  const HostAnswer answer = ReadHostAnswer(packet);
  if (answer.kind != HostAnswer::Kind::kVerdict) FUZZ_CHECK(answer.verdict == 0);
  std::vector<uint8_t> file;
  if (answer.kind == HostAnswer::Kind::kDatabase) {
    const auto& database = static_cast<const SqliteFilePacket&>(packet);
    file.assign(database.fileData.Data(), database.fileData.Data() + database.fileData.Size());
  }
  return Answer(answer.kind, answer.verdict, file);
}

// The answers of the stream delivered in reads of 1, 2, 3, ... bytes
// (`growing`) or all at once; stops at a bad length, where the client
// closes the connection.
std::vector<Answer> Receive(const uint8_t* data, size_t size, bool growing, bool* plausible) {
  std::vector<Answer> answers;
  ByteBuffer buffer;
  *plausible = true;
  size_t piece = growing ? 1 : size;
  for (size_t at = 0; at < size && *plausible; ++piece) {
    const size_t length = size - at < piece ? size - at : piece;
    std::vector<std::unique_ptr<Packet>> packets;
    *plausible = TakeHostFrames(buffer, data + at, length, HPSocketClient::kDefaultMaxFrameLength, &packets);
    at += length;
    if (!*plausible) FUZZ_CHECK(buffer.Size() == 0);
    for (const auto& packet : packets) answers.push_back(Read(*packet));
  }
  return answers;
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  bool wholePlausible = true, piecesPlausible = true;
  const auto whole = Receive(data, size, false, &wholePlausible);
  const auto inPieces = Receive(data, size, true, &piecesPlausible);
  FUZZ_CHECK(whole == inPieces);
  FUZZ_CHECK(wholePlausible == piecesPlausible);
  return 0;
}
