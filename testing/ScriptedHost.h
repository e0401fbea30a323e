#pragma once

// Test support (header only; link vantu_net): a host on 127.0.0.1 (a port
// the system chooses) that answers terminals the way a test scripts it, and
// keeps a journal of what it received and did.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/TcpServer.h"
#include "protocol/Frame.h"
#include "protocol/Packet.h"
#include "testing/EventJournal.h"

namespace vantu {

class ScriptedHost : public TcpServerListener {
 public:
  // Called for every packet a terminal sends, on the host's worker thread.
  using Script = std::function<void(ScriptedHost& host, ConnId conn, const Packet& packet)>;

  explicit ScriptedHost(Script script) : script_(std::move(script)) {
    if (server_.Start("127.0.0.1", 0)) {
      std::string address;
      server_.GetListenAddress(&address, &port_);
    }
  }
  ~ScriptedHost() override {
    // No event (and so no new delayed action) after the stop.
    server_.Stop();
    std::vector<std::thread> later;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      later.swap(later_);
    }
    for (std::thread& thread : later) thread.join();
  }

  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  uint16_t port() const { return port_; }

  // Sends the packet's frame; the journal notes "Sent <what>".
  bool Answer(ConnId conn, Packet& packet, const std::string& what) {
    std::unique_ptr<ByteBuffer> frame = EncodeFrame(packet);
    journal_.Add("Sent " + what);
    return server_.Send(conn, frame->Release());
  }
  bool SendBytes(ConnId conn, const std::vector<uint8_t>& bytes) {
    return server_.Send(conn, bytes.data(), bytes.size());
  }
  bool Disconnect(ConnId conn) { return server_.Disconnect(conn); }

  // Runs `action` after `delay` on a thread of the host's own (joined when
  // the host ends).
  void After(std::chrono::milliseconds delay, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    later_.emplace_back([delay, action = std::move(action)] {
      std::this_thread::sleep_for(delay);
      action();
    });
  }

  // Journal entries: "Accept", "Close", "Sent <what>", and one per packet
  // received: "Authorize <tag>", "Account <name> <password> <loginId> <0|1>",
  // "Command <n>", "Type <n>" for others.
  EventJournal& journal() { return journal_; }

  HandleResult OnAccept(ConnId, const std::string&, uint16_t) override {
    journal_.Add("Accept");
    return HR_OK;
  }

  // Every byte received so far, from every connection, in arrival order:
  // what reached the host whether or not it made a frame.
  std::string ReceivedBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override {
    std::vector<std::unique_ptr<Packet>> packets;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(reinterpret_cast<const char*>(data), length);
      ByteBuffer& buffer = buffers_[conn];
      buffer.WriteBytes(data, length);
      for (;;) {
        DecodedFrame frame = DecodeFrame(buffer, UINT32_MAX);
        if (frame.status == FrameStatus::kUnknownType) continue;
        if (frame.status != FrameStatus::kPacket) break;
        packets.push_back(std::move(frame.packet));
      }
      buffer.Compact();
    }
    for (const std::unique_ptr<Packet>& packet : packets) {
      journal_.Add(Describe(*packet));
      if (script_) script_(*this, conn, *packet);
    }
    return HR_OK;
  }

  HandleResult OnClose(ConnId) override {
    journal_.Add("Close");
    return HR_OK;
  }
  HandleResult OnError(ConnId, SocketOperation, int) override {
    journal_.Add("Close");
    return HR_OK;
  }

  static std::string Describe(const Packet& packet) {
    switch (packet.type) {
      case kAuthorizePacket:
        return "Authorize " + static_cast<const AuthorizePacket&>(packet).tag;
      case kAccountPacket: {
        const auto& account = static_cast<const AccountPacket&>(packet);
        return "Account " + account.userName + " " + account.password + " " + account.loginId + " " +
               (account.verify ? "1" : "0");
      }
      case kCommandPacket:
        return "Command " + std::to_string(static_cast<const CommandPacket&>(packet).command);
      default:
        return "Type " + std::to_string(packet.type);
    }
  }

 private:
  const Script script_;
  EventJournal journal_;
  std::mutex mutex_;
  std::map<ConnId, ByteBuffer> buffers_;  // guarded by mutex_
  std::vector<std::thread> later_;        // guarded by mutex_
  std::string received_;                  // guarded by mutex_
  uint16_t port_ = 0;
  TcpServer server_{this};
};

}  // namespace vantu
