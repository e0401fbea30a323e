#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "discovery/BroadcastServer.h"
#include "host/HostUnit.h"
#include "host/unit/KitEventLog.h"
#include "host/unit/OfflineDownload.h"
#include "host/unit/TerminalConnections.h"
#include "host/unit/TerminalLinks.h"
#include "host/unit/TerminalRequests.h"
#include "net/TcpServer.h"
#include "net/TcpServerListener.h"
#include "platform/OwnedFolder.h"
#include "protocol/TerminalProtocol.h"

namespace vantu {

class DataProc;
class OfflineService;
class WebServiceClient;

// The working core of the host service. It registers this machine with the
// cloud, serves the office's terminals over TCP (identification, account
// save and verification, hand-out of the verified account's offline data),
// owns the discovery responder that announces its TCP port, and runs the
// offline download.
//
// Terminal rules: frames longer than kMaxRequestFrame or shorter than a
// header close their connection; every complete frame is answered, in order
// (TerminalConnections: saves, verifications and hand-outs on request
// workers, one in flight per connection); a database is handed out only on a
// connection whose last account verification succeeded, and it holds only
// that account's data (no password, no other account's rows). The server
// admits kMaxTerminals connections, kMaxTerminalsPerAddress from one address,
// and closes a connection idle for timing::TerminalIdleTimeout(). A
// connection counts as a terminal once it has identified itself ("VANTUCLIENT");
// one that has not within timing::TerminalIdentifyTimeout() is closed, and
// when kMaxTerminals are open a new connection takes the place of the one
// that has waited longest without identifying. An identified terminal never
// makes room.
//
// Two versions of the link share the port (TerminalLinks): TLS 1.3 with the
// host's own key (HostKeyStore, made at the first start), which terminals
// pin, and the plain link of terminals of the first version, which the
// program setting "PlainTerminals" (config.cfg, default true) can refuse. A
// key that cannot be read or made is an ERROR, and only the plain link is
// served.
//
// Threads: constructed and destroyed on the service's control threads; the
// cloud operations run on the calling thread (the shell's timers); the
// listener events run on the TCP kit's connection threads. The destructor stops
// the server and the download and waits for a download pass in progress.
class HostServiceProc : public HostUnit, public TcpServerListener {
 public:
  // Terminals send only small requests; the largest, an account, is under 800 bytes.
  static constexpr uint32_t kMaxRequestFrame = 4096;
  static constexpr size_t kMaxTerminals = 256;
  static constexpr size_t kMaxTerminalsPerAddress = 16;

  // Where the unit keeps its files and whom it talks to; the collaborators
  // are not owned and must outlive the unit (host/unit/ServiceHostUnit.h
  // puts the service's together).
  //
  // service.json is read and written through the data folder's descriptor;
  // the database is opened without following links, and its mode (0600) and
  // owner (the folder's user) are set through a descriptor.
  struct Options {
    // The data folder, open for its user: its path ends in "/", or is empty
    // for the working directory. Not open: no status file is kept.
    OwnedFolder dataFiles;
    DataProc* dataProc = nullptr;
    WebServiceClient* cloudClient = nullptr;
    OfflineService* store = nullptr;
    uint16_t serverPort = kTerminalTcpPort;
    uint16_t discoveryPort = kDiscoveryUdpPort;
    // Saves and verifications per second and peer address (0: no limit).
    double accountRequestsPerSecond = TerminalRequests::kRequestsPerSecond;
    // Where the host's TLS key and certificate are kept (HostKeyStore), ends
    // in "/". Empty: the data folder's path. The service names its state
    // folder, or the working folder, never a console user's folder, which
    // that user controls (ServiceHostUnit).
    std::string keyFolder;
  };

  explicit HostServiceProc(Options options);
  ~HostServiceProc() override;

  HostServiceProc(const HostServiceProc&) = delete;
  HostServiceProc& operator=(const HostServiceProc&) = delete;

  // HostUnit.
  int HostLogin() override;
  int CheckHostExists() override;
  bool ReadStatus() override;
  bool StartServer() override;
  void StopServer() override;

  void FetchCompanyId();
  void WriteStatus(bool registered);
  const std::string& DataFolder() const { return dataFolder_; }
  uint16_t ServerPort() const { return serverPort_; }

  // TcpServerListener.
  HandleResult OnPrepareListen(const std::string& address, uint16_t port) override;
  HandleResult OnAccept(ConnId conn, const std::string& address, uint16_t port) override;
  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override;
  HandleResult OnSend(ConnId conn, const uint8_t* data, size_t length) override;
  HandleResult OnClose(ConnId conn) override;
  HandleResult OnError(ConnId conn, SocketOperation operation, int errorCode) override;
  HandleResult OnShutdown() override;

 private:
  void RemoveConnectionBuffer(ConnId conn);
  // The store's account limit from config.cfg's "MaxOfflineAccounts", when set.
  void ApplyAccountLimit();
  // The host's TLS context from its key pair in `folder` (made at the first
  // start); null, logged at ERROR, when there is none.
  std::shared_ptr<const TlsContext> LoadHostKey(const std::string& folder);
  // The setting PlainTerminals: false only when config.cfg says "false" or "0".
  bool PlainTerminalsAllowed() const;
  std::string CloudCommand(const std::string& name, const CommandFieldMap& fields);
  std::string DatabasePath() const;

  // Constant after construction.
  const OwnedFolder dataFiles_;  // the data folder, open for its user
  const std::string dataFolder_;
  DataProc* const dataProc_;
  WebServiceClient* const cloudClient_;
  OfflineService* const store_;

  std::atomic<bool> companyIdKnown_{false};
  std::atomic<uint16_t> serverPort_;

  KitEventLog events_;  // written to by the listener events until the server is gone
  std::unique_ptr<TerminalRequests> requests_;
  std::unique_ptr<TerminalLinks> links_;
  std::unique_ptr<TerminalConnections> terminals_;
  std::unique_ptr<OfflineDownload> download_;
  BroadcastServer broadcastServer_;
  TcpServer server_;  // last: destroyed (and stopped) first
};

}  // namespace vantu
