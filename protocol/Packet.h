#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/ByteBuffer.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {

// Type codes of the terminal-host packets.
enum PacketType : uint16_t {
  kAccountPacket = 1,
  kAuthorizePacket = 2,
  kReceiptPacket = 3,
  kSqliteFilePacket = 4,
  kCommandPacket = 5,
};

// Base of the five packet classes. Strings are held as narrow code page 936
// (GBK) text and travel as UTF-8. A packet is owned by whoever created it.
class Packet {
 public:
  explicit Packet(uint16_t type) : type(type) {}
  virtual ~Packet() = default;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // Reads the fields from `body`, whose read position is at the first body byte.
  virtual void ReadBody() = 0;
  // Appends the fields to `body`.
  virtual void WriteBody() = 0;

  const uint16_t type;
  // Grows as written: most packets are a few dozen bytes, and a decoded
  // frame reserves its own size.
  ByteBuffer body{0};
};

class AccountPacket : public Packet {
 public:
  AccountPacket() : Packet(kAccountPacket) {}
  AccountPacket(std::string userName, std::string password, std::string loginId, bool verify);
  void ReadBody() override;
  void WriteBody() override;

  std::string userName;
  std::string password;
  std::string loginId;
  bool verify = false;
};

class AuthorizePacket : public Packet {
 public:
  AuthorizePacket() : Packet(kAuthorizePacket) {}
  explicit AuthorizePacket(std::string tag);
  void ReadBody() override;
  void WriteBody() override;

  std::string tag;
};

class ReceiptPacket : public Packet {
 public:
  ReceiptPacket() : Packet(kReceiptPacket) {}
  ReceiptPacket(uint16_t requestType, uint8_t result);
  void ReadBody() override;
  void WriteBody() override;

  uint16_t requestType = 0;
  uint8_t result = 0;
};

class SqliteFilePacket : public Packet {
 public:
  SqliteFilePacket() : Packet(kSqliteFilePacket) {}
  // Reads the whole file in binary mode; a file that cannot be read gives an
  // empty `fileData`, and `ok` (when given) tells the two apart.
  explicit SqliteFilePacket(const std::string& path, bool* ok = nullptr);
  // Takes ready bytes (an in-memory database image).
  explicit SqliteFilePacket(std::vector<uint8_t> bytes);
  void ReadBody() override;
  void WriteBody() override;

  ByteBuffer fileData;
};

class CommandPacket : public Packet {
 public:
  static constexpr uint8_t kSendDatabase = 1;

  CommandPacket() : Packet(kCommandPacket) {}
  explicit CommandPacket(uint8_t command);
  void ReadBody() override;
  void WriteBody() override;

  uint8_t command = 0;
};

// A new default-constructed packet for the type code, or null for any other code.
std::unique_ptr<Packet> CreatePacket(uint16_t type);

}  // namespace vantu
