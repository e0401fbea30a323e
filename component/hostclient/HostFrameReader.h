#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/ByteBuffer.h"
#include "protocol/Packet.h"

namespace vantu {

// How the host client takes frames from a host's stream, judged by their
// header (length and type) the moment its six bytes are there:
// - an answer (every type but the database) is at most kMaxAnswerFrame
//   bytes long; it is gathered whole and decoded into its packet;
// - a database frame is at most the reader's database limit (1 GiB by
//   default) and is taken only when the receiver wants it then; its body is
//   handed on piece by piece as it arrives, never gathered, so that a
//   database of any size passes through a few kilobytes of memory.
// Anything else (a length below the header, above its limit, or a database
// nobody waits for) leaves the stream unreadable: the connection must close.
//
// One reader per connection; not thread-safe.
class HostFrameReader {
 public:
  static constexpr uint32_t kMaxAnswerFrame = 4096;
  static constexpr uint32_t kDefaultMaxDatabaseFrame = 1u << 30;  // 1 GiB

  // What the reader finds, told as it finds it.
  class Receiver {
   public:
    virtual ~Receiver() = default;
    // An answer frame of `frameLength` bytes is complete: its packet, or
    // null for a type without a packet class (the frame is dropped).
    virtual void OnAnswer(std::unique_ptr<Packet> packet, uint32_t frameLength) = 0;
    // A database frame's header announces `bodyLength` bytes: true takes
    // the body (OnDatabaseBytes as it comes, then OnDatabaseEnd), false
    // refuses the frame.
    virtual bool OnDatabaseBegin(uint32_t bodyLength) = 0;
    virtual void OnDatabaseBytes(const uint8_t* data, size_t size) = 0;
    virtual void OnDatabaseEnd(uint32_t frameLength) = 0;
  };

  enum class Verdict {
    kReadable,         // all bytes taken; the next frame may follow
    kBadLength,        // a length no frame may have
    kRefusedDatabase,  // a database frame the receiver refused
  };

  explicit HostFrameReader(uint32_t maxDatabaseFrame = kDefaultMaxDatabaseFrame)
      : maxDatabaseFrame_(maxDatabaseFrame) {}

  // Takes `length` received bytes, telling `receiver` what they complete.
  // After a verdict other than kReadable the reader takes nothing more and
  // gives the same verdict again.
  Verdict Take(const uint8_t* data, size_t length, Receiver& receiver);

  // Whether a database frame's body is under way.
  bool InDatabase() const { return state_ == State::kDatabaseBody; }

 private:
  enum class State { kHeader, kAnswerBody, kDatabaseBody, kUnreadable };

  // The six header bytes are there: judges the frame.
  void StartFrame(Receiver& receiver);
  // An answer's last byte came: hands its packet on.
  void FinishAnswer(Receiver& receiver);
  // The stream cannot be read any further.
  void Stop(Verdict why);

  const uint32_t maxDatabaseFrame_;
  State state_ = State::kHeader;
  Verdict unreadable_ = Verdict::kReadable;  // why, once kUnreadable
  ByteBuffer frame_{0};                      // the header, and an answer's body
  uint32_t frameLength_ = 0;
  uint32_t remaining_ = 0;                   // body bytes still to come
};

}  // namespace vantu
