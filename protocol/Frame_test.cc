/*
 * Tests frame encoding against literal byte sequences for each packet type, then feeds DecodeFrame
 * frames byte by byte, back to back, with unknown types, with bad lengths and with short bodies.
 * Each test fills a fresh ByteBuffer as the receive buffer and checks both the returned status and
 * what the buffer still holds.
 */
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Packet.h"
#include "protocol/PacketString.h"

namespace vantu {
namespace {

// 1 MiB, the maxFrameLength passed to every decode here.
constexpr uint32_t kLimit = 1 << 20;

std::vector<uint8_t> Encode(Packet& packet) {
  auto frame = EncodeFrame(packet);
  return std::vector<uint8_t>(frame->Data(), frame->Data() + frame->Size());
}

TEST(FrameTest, EncodesTheDocumentedBytes) {
  ReceiptPacket receipt(1, 6);
  // ReceiptPacket(1, 6) gives length 9: a 6-byte header, 2 bytes of request type and 1 of result,
  // with type code 3.
  EXPECT_EQ(Encode(receipt), (std::vector<uint8_t>{0, 0, 0, 9, 0, 3, 0, 1, 6}));

  CommandPacket command(1);
  // Length 7 is the header plus the one command byte; type code 5.
  EXPECT_EQ(Encode(command), (std::vector<uint8_t>{0, 0, 0, 7, 0, 5, 1}));

  AuthorizePacket host(kHostTag);
  // The tag goes out as one length byte, 9, then its bytes, so the length is 6 + 1 + 9 = 16.
  std::vector<uint8_t> expected{0, 0, 0, 0x10, 0, 2, 9};
  expected.insert(expected.end(), kHostTag, kHostTag + 9);
  EXPECT_EQ(Encode(host), expected);

  SqliteFilePacket empty(std::vector<uint8_t>{});
  // An empty file gives a bare header: length 6, type 4.
  EXPECT_EQ(Encode(empty), (std::vector<uint8_t>{0, 0, 0, 6, 0, 4}));
}

TEST(FrameTest, FrameDeliveredByteByByteDecodesOnceOnItsLastByte) {
  // The name holds non-ASCII bytes and the password both quote characters, so strings must travel
  // as raw bytes.
  AccountPacket account("\xd5\xc5\xc8\xfd", "p'w\"d", "42", true);  // GBK name
  std::vector<uint8_t> bytes = Encode(account);
  ByteBuffer receive;
  for (size_t i = 0; i < bytes.size(); ++i) {
    receive.WriteBytes(&bytes[i], 1);
    DecodedFrame decoded = DecodeFrame(receive, kLimit);
    if (i + 1 < bytes.size()) {
      ASSERT_EQ(decoded.status, FrameStatus::kIncomplete) << "at byte " << i;
      continue;
    }
    ASSERT_EQ(decoded.status, FrameStatus::kPacket);
    auto* got = dynamic_cast<AccountPacket*>(decoded.packet.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->userName, account.userName);
    EXPECT_EQ(got->password, account.password);
    EXPECT_EQ(got->loginId, "42");
    EXPECT_TRUE(got->verify);
  }
  EXPECT_EQ(receive.Size(), 0u) << "a fully read buffer is cleared";
}

TEST(FrameTest, TwoFramesInOneBufferDecodeOneAtATime) {
  CommandPacket first(1);
  ReceiptPacket second(0, 7);
  std::vector<uint8_t> bytes = Encode(first);
  std::vector<uint8_t> more = Encode(second);
  bytes.insert(bytes.end(), more.begin(), more.end());
  ByteBuffer receive;
  receive.WriteBytes(bytes.data(), bytes.size());

  DecodedFrame a = DecodeFrame(receive, kLimit);
  ASSERT_EQ(a.status, FrameStatus::kPacket);
  EXPECT_EQ(a.packet->type, kCommandPacket);
  EXPECT_EQ(receive.Unread(), more.size());
  DecodedFrame b = DecodeFrame(receive, kLimit);
  ASSERT_EQ(b.status, FrameStatus::kPacket);
  EXPECT_EQ(static_cast<ReceiptPacket*>(b.packet.get())->result, 7);
}

TEST(FrameTest, UnknownTypeIsConsumedWithoutPacket) {
  // A type-9 frame of length 8 with two body bytes, then a command frame; the unknown one must be
  // skipped by its full length for the next one to decode.
  std::vector<uint8_t> bytes{0, 0, 0, 8, 0, 9, 0xAA, 0xBB, 0, 0, 0, 7, 0, 5, 1};
  ByteBuffer receive;
  receive.WriteBytes(bytes.data(), bytes.size());
  EXPECT_EQ(DecodeFrame(receive, kLimit).status, FrameStatus::kUnknownType);
  EXPECT_EQ(DecodeFrame(receive, kLimit).status, FrameStatus::kPacket);
}

TEST(FrameTest, ImplausibleLengthsClearTheBufferWithoutAllocating) {
  struct Case {
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{0, 0, 0, 0}},                    // zero: would loop for ever
      {{0, 0, 0, 5, 0, 1}},              // below the header size: would underflow
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 1}},  // 4 GB announced
      {{0, 0x10, 0, 1}},                 // just above the limit
  };
  // Each case has at least four bytes, enough for the length to be judged before any body arrives;
  // 0x00100001 is kLimit + 1.
  for (const Case& c : cases) {
    ByteBuffer receive;
    receive.WriteBytes(c.bytes.data(), c.bytes.size());
    DecodedFrame decoded = DecodeFrame(receive, kLimit);
    EXPECT_EQ(decoded.status, FrameStatus::kBadLength);
    EXPECT_EQ(decoded.packet, nullptr);
    EXPECT_EQ(receive.Size(), 0u);
  }
}

TEST(FrameTest, ShortBodiesDecodeToEmptyFields) {
  // An account frame holding only a name of 3 bytes: the rest reads as zeros.
  std::vector<uint8_t> bytes{0, 0, 0, 10, 0, 1, 3, 'a', 'b', 'c'};
  ByteBuffer receive;
  receive.WriteBytes(bytes.data(), bytes.size());
  DecodedFrame decoded = DecodeFrame(receive, kLimit);
  ASSERT_EQ(decoded.status, FrameStatus::kPacket);
  auto* account = static_cast<AccountPacket*>(decoded.packet.get());
  EXPECT_EQ(account->userName, "abc");
  EXPECT_EQ(account->password, "");
  // verify reads a zero byte past the end, and only 1 is true.
  EXPECT_FALSE(account->verify);
}

TEST(FrameTest, VerifyIsTrueOnlyForTheByteOne) {
  for (uint8_t last : {0, 1, 2, 0xFF}) {
    // Three zero length bytes give empty strings, so the fourth body byte is the verify flag.
    std::vector<uint8_t> bytes{0, 0, 0, 10, 0, 1, 0, 0, 0, last};
    ByteBuffer receive;
    receive.WriteBytes(bytes.data(), bytes.size());
    DecodedFrame decoded = DecodeFrame(receive, kLimit);
    ASSERT_EQ(decoded.status, FrameStatus::kPacket);
    EXPECT_EQ(static_cast<AccountPacket*>(decoded.packet.get())->verify, last == 1) << int(last);
  }
}

TEST(FrameTest, SqliteFileBodyKeepsEveryByte) {
  // 70000 bytes exceed the 4096-byte default capacity, and i * 7 varies the byte values.
  std::vector<uint8_t> file(70000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  SqliteFilePacket packet(file);
  std::vector<uint8_t> bytes = Encode(packet);
  ByteBuffer receive;
  receive.WriteBytes(bytes.data(), bytes.size());
  DecodedFrame decoded = DecodeFrame(receive, kLimit);
  ASSERT_EQ(decoded.status, FrameStatus::kPacket);
  auto* got = static_cast<SqliteFilePacket*>(decoded.packet.get());
  EXPECT_EQ(std::vector<uint8_t>(got->fileData.Data(), got->fileData.Data() + got->fileData.Size()), file);
}

TEST(FrameTest, SqliteFilePacketFromAMissingFileSaysSo) {
  bool ok = true;
  SqliteFilePacket packet("/nonexistent/pelmo_offline.db", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(packet.fileData.Size(), 0u);
}

TEST(FrameTest, CreatePacketKnowsExactlyTheFiveTypes) {
  // Codes 0, 6 and 7 on either side of the range check that only 1 through 5 build a packet, each
  // carrying its own code.
  for (uint16_t type = 0; type < 8; ++type) {
    auto packet = CreatePacket(type);
    EXPECT_EQ(packet != nullptr, type >= 1 && type <= 5) << type;
    if (packet) {
      EXPECT_EQ(packet->type, type);
    }
  }
}

}  // namespace
}  // namespace vantu
