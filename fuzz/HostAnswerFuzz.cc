// The host client's reading of what a host sends: the frames of its stream
// (HostFrameReader, with the client's limits) and what each answer says
// (ReadHostAnswer). The stream arrives once whole and once in reads of
// growing size. Properties: what is found does not depend on how the stream
// was cut; a database's body is handed on whole, exactly its announced
// length, and only when it was taken; after an unreadable frame nothing more
// is found; a verdict comes only from a verification receipt.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "component/hostclient/HostAnswerReader.h"
#include "component/hostclient/HostFrameReader.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/Packet.h"

namespace vantu {
namespace {

// What was found: an answer's kind, verdict and frame length, or a
// database (kind kDatabaseFound) with its frame length and body.
using Found = std::tuple<int, uint8_t, uint32_t, std::vector<uint8_t>>;
constexpr int kDatabaseFound = -1;

class Collector : public HostFrameReader::Receiver {
 public:
  std::vector<Found> found;
  bool unreadable = false;

  void OnAnswer(std::unique_ptr<Packet> packet, uint32_t frameLength) override {
    FUZZ_CHECK(!unreadable);
    FUZZ_CHECK(frameLength >= 6 && frameLength <= HostFrameReader::kMaxAnswerFrame);
    FUZZ_CHECK(!inDatabase_);
    HostAnswer answer;
    if (packet) {
      FUZZ_CHECK(packet->type != kSqliteFilePacket);
      answer = ReadHostAnswer(*packet);
    }
    if (answer.kind != HostAnswer::Kind::kVerdict) FUZZ_CHECK(answer.verdict == 0);
    found.emplace_back(static_cast<int>(answer.kind), answer.verdict, frameLength, std::vector<uint8_t>());
  }

  // Takes databases of even length only, so that refusals are fed too.
  bool OnDatabaseBegin(uint32_t bodyLength) override {
    FUZZ_CHECK(!unreadable && !inDatabase_);
    if (bodyLength % 2 != 0) return false;
    inDatabase_ = true;
    announced_ = bodyLength;
    body_.clear();
    return true;
  }
  void OnDatabaseBytes(const uint8_t* data, size_t size) override {
    FUZZ_CHECK(inDatabase_ && size > 0 && body_.size() + size <= announced_);
    body_.insert(body_.end(), data, data + size);
  }
  void OnDatabaseEnd(uint32_t frameLength) override {
    FUZZ_CHECK(inDatabase_ && body_.size() == announced_ && frameLength == announced_ + 6);
    inDatabase_ = false;
    found.emplace_back(kDatabaseFound, 0, frameLength, body_);
  }

 private:
  bool inDatabase_ = false;
  uint32_t announced_ = 0;
  std::vector<uint8_t> body_;
};

// What the stream delivered in reads of 1, 2, 3, ... bytes (`growing`) or
// all at once gives, and the reader's last verdict.
std::vector<Found> Receive(const uint8_t* data, size_t size, bool growing, HostFrameReader::Verdict* verdict) {
  HostFrameReader reader;
  Collector collector;
  *verdict = HostFrameReader::Verdict::kReadable;
  size_t piece = growing ? 1 : size;
  for (size_t at = 0; at < size; ++piece) {
    const size_t length = size - at < piece ? size - at : piece;
    *verdict = reader.Take(data + at, length, collector);
    at += length;
    if (*verdict != HostFrameReader::Verdict::kReadable) collector.unreadable = true;
  }
  return collector.found;
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  HostFrameReader::Verdict wholeVerdict, piecesVerdict;
  const auto whole = Receive(data, size, false, &wholeVerdict);
  const auto inPieces = Receive(data, size, true, &piecesVerdict);
  FUZZ_CHECK(whole == inPieces);
  FUZZ_CHECK(wholeVerdict == piecesVerdict);
  return 0;
}
