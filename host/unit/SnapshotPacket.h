#pragma once

#include "host/store/DatabaseImage.h"
#include "protocol/Packet.h"

namespace vantu {

// The database hand-out of one account: a SqliteFilePacket whose bytes stay
// in the in-memory image that built them, so that a large database is not
// copied into a packet body and again into a frame before it is sent.
class SnapshotPacket : public Packet {
 public:
  explicit SnapshotPacket(DatabaseImage image) : Packet(kSqliteFilePacket), image(std::move(image)) {}

  // A hand-out is only ever sent, never decoded.
  void ReadBody() override {}
  // Copies the image into the body, for callers that encode it the usual way.
  void WriteBody() override { body.WriteBytes(image.data(), image.size()); }

  DatabaseImage image;
};

}  // namespace vantu
