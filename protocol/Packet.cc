/*
 * Gives each of the five packet classes a ReadBody and a WriteBody that mirror each other field
 * for field, and maps type codes to fresh packets for the decoder. WriteBody appends to body and
 * ReadBody reads from its current read position, so the frame code decides where the header ends.
 * The SQLite file packet carries its file as the rest of the body, with no length of its own.
 */
#include "protocol/Packet.h"

#include <fstream>

#include "protocol/PacketString.h"

namespace vantu {

AccountPacket::AccountPacket(std::string userName, std::string password, std::string loginId, bool verify)
    : Packet(kAccountPacket),
      userName(std::move(userName)),
      password(std::move(password)),
      loginId(std::move(loginId)),
      verify(verify) {}

void AccountPacket::ReadBody() {
  userName = ReadString(body);
  password = ReadString(body);
  loginId = ReadString(body);
  // Any byte other than 1, including the zero of a missing byte, reads as false.
  verify = body.ReadU8() == 1;
}

void AccountPacket::WriteBody() {
  WriteString(body, userName);
  WriteString(body, password);
  WriteString(body, loginId);
  body.WriteU8(verify ? 1 : 0);
}

AuthorizePacket::AuthorizePacket(std::string tag) : Packet(kAuthorizePacket), tag(std::move(tag)) {}

void AuthorizePacket::ReadBody() { tag = ReadString(body); }
void AuthorizePacket::WriteBody() { WriteString(body, tag); }

ReceiptPacket::ReceiptPacket(uint16_t requestType, uint8_t result)
    : Packet(kReceiptPacket), requestType(requestType), result(result) {}

void ReceiptPacket::ReadBody() {
  requestType = body.ReadU16();
  result = body.ReadU8();
}

void ReceiptPacket::WriteBody() {
  body.WriteU16(requestType);
  body.WriteU8(result);
}

SqliteFilePacket::SqliteFilePacket(const std::string& path, bool* ok) : Packet(kSqliteFilePacket) {
  // Opened at the end so that tellg gives the file size before seeking back.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes;
  bool good = static_cast<bool>(in);
  if (good) {
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    good = size >= 0 && static_cast<bool>(in);
    if (good && size > 0) {
      bytes.resize(static_cast<size_t>(size));
      in.read(reinterpret_cast<char*>(bytes.data()), size);
      // A read shorter than the size taken counts as failure, and the bytes are then dropped.
      good = in.gcount() == size;
    }
  }
  if (!good) bytes.clear();
  if (ok != nullptr) *ok = good;
  fileData.Swap(&bytes);
}

SqliteFilePacket::SqliteFilePacket(std::vector<uint8_t> bytes) : Packet(kSqliteFilePacket) {
  fileData.Swap(&bytes);
}

void SqliteFilePacket::ReadBody() {
  fileData.Clear();
  // Takes everything unread and moves the read position to the end, since the file has no length
  // field and fills the rest of the frame.
  fileData.WriteBytes(body.UnreadData(), body.Unread());
  body.SetReadPosition(body.Size());
}

void SqliteFilePacket::WriteBody() { body.WriteBytes(fileData.Data(), fileData.Size()); }

CommandPacket::CommandPacket(uint8_t command) : Packet(kCommandPacket), command(command) {}

void CommandPacket::ReadBody() { command = body.ReadU8(); }
void CommandPacket::WriteBody() { body.WriteU8(command); }

std::unique_ptr<Packet> CreatePacket(uint16_t type) {
  switch (type) {
    case kAccountPacket: return std::make_unique<AccountPacket>();
    case kAuthorizePacket: return std::make_unique<AuthorizePacket>();
    case kReceiptPacket: return std::make_unique<ReceiptPacket>();
    case kSqliteFilePacket: return std::make_unique<SqliteFilePacket>();
    case kCommandPacket: return std::make_unique<CommandPacket>();
    default: return nullptr;
  }
}

}  // namespace vantu
