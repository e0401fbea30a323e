/*
 * Splits a host's byte stream into frames with a small state machine: Take feeds bytes, StartFrame
 * judges each completed six-byte header, answer bodies are gathered in frame_ and decoded by
 * FinishAnswer, and database bodies go straight through to the receiver. Stop leaves the reader in
 * a final state that keeps its verdict.
 */
#include "component/hostclient/HostFrameReader.h"

#include <algorithm>
#include <utility>

#include "protocol/Frame.h"

namespace vantu {

HostFrameReader::Verdict HostFrameReader::Take(const uint8_t* data, size_t length, Receiver& receiver) {
  // Several frames in one call are handled in turn; bytes left after an unreadable verdict are not
  // taken.
  while (length > 0 && state_ != State::kUnreadable) {
    if (state_ == State::kDatabaseBody) {
      // Straight on from the caller's bytes: a database is never gathered.
      const size_t n = std::min<size_t>(remaining_, length);
      receiver.OnDatabaseBytes(data, n);
      data += n;
      length -= n;
      remaining_ -= static_cast<uint32_t>(n);
      if (remaining_ == 0) {
        frame_.Clear();
        state_ = State::kHeader;
        receiver.OnDatabaseEnd(frameLength_);
      }
      continue;
    }
    // In the header state only the header's missing bytes are copied, so body bytes stay for the
    // next round: with 4 of 6 header bytes gathered, at most 2 are taken.
    const size_t wanted = state_ == State::kHeader ? kFrameHeaderSize - frame_.Size() : remaining_;
    const size_t n = std::min(wanted, length);
    frame_.WriteBytes(data, n);
    data += n;
    length -= n;
    if (state_ == State::kHeader) {
      if (frame_.Size() == kFrameHeaderSize) StartFrame(receiver);
    } else {
      remaining_ -= static_cast<uint32_t>(n);
      if (remaining_ == 0) FinishAnswer(receiver);
    }
  }
  return state_ == State::kUnreadable ? unreadable_ : Verdict::kReadable;
}

void HostFrameReader::StartFrame(Receiver& receiver) {
  // Rewinding to 0 afterwards lets DecodeFrame see the whole frame, header included.
  frame_.SetReadPosition(0);
  frameLength_ = frame_.ReadU32();
  const uint16_t type = frame_.ReadU16();
  frame_.SetReadPosition(0);
  const bool database = type == kSqliteFilePacket;
  if (frameLength_ < kFrameHeaderSize || frameLength_ > (database ? maxDatabaseFrame_ : kMaxAnswerFrame)) {
    Stop(Verdict::kBadLength);
    return;
  }
  // frameLength_ counts the header: a 10-byte answer frame has 4 body bytes.
  remaining_ = frameLength_ - kFrameHeaderSize;
  if (!database) {
    state_ = State::kAnswerBody;
    if (remaining_ == 0) FinishAnswer(receiver);
    return;
  }
  if (!receiver.OnDatabaseBegin(remaining_)) {
    Stop(Verdict::kRefusedDatabase);
    return;
  }
  state_ = State::kDatabaseBody;
  if (remaining_ == 0) {
    frame_.Clear();
    state_ = State::kHeader;
    receiver.OnDatabaseEnd(frameLength_);
  }
}

void HostFrameReader::FinishAnswer(Receiver& receiver) {
  DecodedFrame decoded = DecodeFrame(frame_, kMaxAnswerFrame);
  frame_.Clear();
  state_ = State::kHeader;
  receiver.OnAnswer(std::move(decoded.packet), frameLength_);
}

void HostFrameReader::Stop(Verdict why) {
  frame_.Clear();
  state_ = State::kUnreadable;
  unreadable_ = why;
}

}  // namespace vantu
