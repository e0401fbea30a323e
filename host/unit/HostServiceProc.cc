/*
 * Runs the host's terminal service: it builds the request, link and connection layers over one TCP
 * server, then registers this machine with the cloud and starts the offline database download. The
 * constructor wires these in a fixed order: the store limit first, then requests, then TLS links
 * bound to the server, then connections served by those links. Cloud calls (company ID, host
 * check, host edit) share one helper, and their empty replies count as network errors. The TCP kit
 * calls the listener methods on its threads. They log through the event log and pass opens, bytes
 * and closes to the links.
 */
#include "host/unit/HostServiceProc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <glog/logging.h>

#include "cloud/CloudCommand.h"
#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "document/XmlDocument.h"
#include "host/HostTimetable.h"
#include "host/store/OfflineService.h"
#include "host/unit/ServiceStatusFile.h"
#include "net/tls/HostKeyStore.h"
#include "text/TextUtil.h"

namespace vantu {

namespace {

// Binds every IPv4 interface, both for the configured port and for the fallback port.
const char kBindAddress[] = "0.0.0.0";
// config.cfg (never a console user's config.json): the most offline accounts the host keeps.
const char kAccountLimitSetting[] = "MaxOfflineAccounts";
// config.cfg: whether terminals of the first version (the plain link) are served.
const char kPlainTerminalsSetting[] = "PlainTerminals";

// The server's admission rules. The per-address cap of kMaxTerminalsPerAddress stops one peer from
// filling all kMaxTerminals slots.
TcpServerLimits TerminalLimits() {
  TcpServerLimits limits;
  limits.maxConnections = HostServiceProc::kMaxTerminals;
  limits.maxConnectionsPerAddress = HostServiceProc::kMaxTerminalsPerAddress;
  limits.connection.idleTimeout = timing::TerminalIdleTimeout();
  // Connections that never identify cannot keep the terminals out: each
  // waits a while at most, and a full server lets the one that has waited
  // longest make room.
  limits.confirmTimeout = timing::TerminalIdentifyTimeout();
  limits.unconfirmedGiveWay = true;
  return limits;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed 512-byte buffer: longer output is cut to 511 characters, so it is only used
// for short log details.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

// dataFolder_ is built from dataFiles_, not from options, because options.dataFiles has already
// been moved; this works because dataFiles_ is declared and initialized first. links_ needs
// server_ and the key, terminals_ needs links_ and requests_, and links_ only starts serving once
// terminals_ exists.
HostServiceProc::HostServiceProc(Options options)
    : dataFiles_(std::move(options.dataFiles)),
      dataFolder_(dataFiles_.path()),
      dataProc_(options.dataProc),
      cloudClient_(options.cloudClient),
      store_(options.store),
      serverPort_(options.serverPort),
      broadcastServer_(options.discoveryPort),
      server_(this, TerminalLimits()) {
  ApplyAccountLimit();
  requests_ = std::make_unique<TerminalRequests>(store_, options.accountRequestsPerSecond);
  // With no key folder given, the key pair sits beside the database in the data folder.
  const std::string keyFolder = !options.keyFolder.empty() ? options.keyFolder : dataFiles_.path();
  links_ = std::make_unique<TerminalLinks>(&server_, LoadHostKey(keyFolder), PlainTerminalsAllowed());
  terminals_ = std::make_unique<TerminalConnections>(links_.get(), requests_.get(), kMaxRequestFrame);
  links_->Serve(terminals_.get());
  FetchCompanyId();
  download_ = std::make_unique<OfflineDownload>(dataProc_, cloudClient_, store_);
  download_->Start(DatabasePath());
  // The database holds the office's customers: for its owner's eyes only
  // (SQLite gives its journal the same permissions and owner). Done through
  // a descriptor, so a link in its place changes nothing.
  if (!dataFiles_.GiveFile(kOfflineDatabaseName, 0600)) {
    // errno is copied before LOG runs, since logging may overwrite it.
    const int error = errno;
    LOG(ERROR) << "Offline database left as it is (not a single regular file of root or the folder's user): "
               << DatabasePath() << " (" << std::strerror(error) << ")";
  }
}

void HostServiceProc::ApplyAccountLimit() {
  const std::string setting = dataProc_->GetProgramSetting(kAccountLimitSetting);
  if (setting.empty()) return;
  // Only 1 to INT32_MAX is applied: "300" sets a limit of 300, while "0", "-5" or "3000000000"
  // leave the store's own limit and log a warning.
  const long long limit = ParseDecimal(setting);
  if (limit <= 0 || limit > INT32_MAX) {
    LOG(WARNING) << "Setting " << kAccountLimitSetting << " ignored: " << setting;
    return;
  }
  store_->SetAccountLimit(static_cast<int>(limit));
}

std::shared_ptr<const TlsContext> HostServiceProc::LoadHostKey(const std::string& folder) {
  KeyAndCertificate pair;
  std::string error;
  std::shared_ptr<const TlsContext> context;
  // If either loading or creating the key, or building the server context from it, fails, context
  // stays null and error holds the reason.
  if (HostKeyStore(folder).LoadOrCreate(dataProc_->GetHostIdentity(), &pair, &error)) {
    context = TlsContext::ForServer(pair, &error);
  }
  if (!context) {
    LOG(ERROR) << "Host key not usable, terminals are served over the plain link only: " << error;
    return nullptr;
  }
  LOG(INFO) << "Host key fingerprint: " << CertificateFingerprint(pair.certificatePem);
  return context;
}

bool HostServiceProc::PlainTerminalsAllowed() const {
  const std::string setting = dataProc_->GetProgramSetting(kPlainTerminalsSetting);
  // Only these two spellings refuse the link: an unset (empty) setting, "no" or "False" all allow
  // it.
  const bool allowed = setting != "false" && setting != "0";
  if (!allowed) LOG(INFO) << "Plain link refused (" << kPlainTerminalsSetting << " " << setting << ")";
  return allowed;
}

HostServiceProc::~HostServiceProc() {
  // The download first: Stop waits for a pass in progress, which sees the
  // stopping flag at its next check. Then no terminal may reach the store or
  // the cloud client any more.
  download_->Stop();
  StopServer();
  events_.Stop();      // every event line is in the log
  terminals_->Stop();  // the requests in flight end before the store goes
}

std::string HostServiceProc::CloudCommand(const std::string& name, const CommandFieldMap& fields) {
  return CallCloudCommand(*dataProc_, *cloudClient_, name, fields);
}

void HostServiceProc::FetchCompanyId() {
  // The flag is set only after a non-empty ID arrives, so a failed fetch is retried by the next
  // cloud call.
  if (companyIdKnown_) return;
  LOG(INFO) << "Get company ID";
  std::string result = CloudCommand("Company.GetCompanyIdByKey", {{"s_CompanyKey", dataProc_->GetCompanyId()}});
  std::string id = GetXmlValue(result, "ID");
  // An empty reply means the request got no answer; a reply without an ID carries the cloud's
  // error text.
  if (id.empty()) {
    if (result.empty()) {
      LOG(ERROR) << "Network error, webservice access failure";
    } else {
      LOG(ERROR) << "Get company ID failure: " << GetResultError(result);
    }
    return;
  }
  dataProc_->SetCompanyId(id);
  companyIdKnown_ = true;
}

// A success writes the status as registered, and a data error writes it as not registered. A
// network error leaves the status file untouched, so the last known state stays.
int HostServiceProc::CheckHostExists() {
  FetchCompanyId();
  LOG(INFO) << "Host Check Exists";
  std::string result = CloudCommand("HostMachine.CheckExists", {{"i_Company", dataProc_->GetCompanyId()},
                                                                {"s_HostIdentity", dataProc_->GetHostIdentity()}});
  if (IsResultSuccess(result)) {
    WriteStatus(true);
    return kHostOk;
  }
  if (!result.empty()) {
    LOG(ERROR) << "Check host exists, data error. " << GetResultError(result);
    WriteStatus(false);
    return kHostDataError;
  }
  LOG(ERROR) << "Check host exists, network error";
  return kHostNetworkError;
}

int HostServiceProc::HostLogin() {
  FetchCompanyId();
  LOG(INFO) << "Host Login";
  // CheckHostExists fetches the company ID again, which is a no-op once it is known. The edit runs
  // only for a host the cloud already knows, and it sends every adapter address comma-joined along
  // with the current port.
  int exists = CheckHostExists();
  if (exists != kHostOk) return exists;
  std::string result = CloudCommand("HostMachine.Edit", {{"i_Company", dataProc_->GetCompanyId()},
                                                         {"s_HostIdentity", dataProc_->GetHostIdentity()},
                                                         {"s_HostIP", JoinStrings(dataProc_->GetAdapterAddresses(), ",")},
                                                         {"s_HostPort", IntToString(serverPort_)}});
  if (IsResultSuccess(result)) return kHostOk;
  if (!result.empty()) {
    LOG(ERROR) << "Edit host infomation, data error. " << GetResultError(result);
    return kHostDataError;
  }
  LOG(ERROR) << "Edit host infomation, network error";
  return kHostNetworkError;
}

bool HostServiceProc::StartServer() {
  // If the configured port cannot be bound, port 0 lets the system pick one. That port is stored
  // so the discovery responder announces where terminals can actually connect.
  if (server_.Start(kBindAddress, serverPort_)) {
    LOG(INFO) << Format("$ Server Start OK --> (%s : %d)", kBindAddress, static_cast<int>(serverPort_));
  } else {
    LOG(INFO) << Format("$ Server Start Fail --> %s (%d)", server_.GetLastErrorDesc().c_str(), server_.GetLastError());
    if (server_.Start(kBindAddress, 0)) {
      std::string address;
      uint16_t port = 0;
      server_.GetListenAddress(&address, &port);
      serverPort_ = port;
      LOG(INFO) << Format("$ Server Start OK --> (%s : %d)", address.c_str(), static_cast<int>(port));
    } else {
      LOG(INFO) << Format("$ Server Start Fail --> %s (%d)", server_.GetLastErrorDesc().c_str(),
                          server_.GetLastError());
    }
  }
  BroadcastServer::SetPort(serverPort_);
  // The return value is the discovery responder's start, whichever way the TCP start went.
  return broadcastServer_.Start();
}

void HostServiceProc::StopServer() {
  if (server_.Stop()) LOG(INFO) << "$ Server Stop";
  broadcastServer_.Stop();
}

// dataFolder_ ends in "/" or is empty, so this gives, for example, "/srv/data/" plus the name, or
// the bare name in the working directory.
std::string HostServiceProc::DatabasePath() const { return dataFolder_ + kOfflineDatabaseName; }

bool HostServiceProc::ReadStatus() { return ReadServiceStatus(dataFiles_); }

void HostServiceProc::WriteStatus(bool registered) { WriteServiceStatus(dataFiles_, registered); }

void HostServiceProc::RemoveConnectionBuffer(ConnId conn) {
  // Reached from both OnClose and OnError; false means no link was open for conn.
  if (!links_->Close(conn)) LOG(WARNING) << "Not found bytebuffer";
}

HandleResult HostServiceProc::OnPrepareListen(const std::string& address, uint16_t port) {
  events_.Log("OnPrepareListen", Format("bind address: %s:%d", address.c_str(), static_cast<int>(port)));
  // The port being bound is recorded before the login, so the cloud is told this port; a failed
  // login does not stop the server from listening.
  serverPort_ = port;
  HostLogin();
  return HR_OK;
}

HandleResult HostServiceProc::OnAccept(ConnId conn, const std::string& address, uint16_t port) {
  events_.Log(conn, "OnAccept", Format("%s (%s:%d)", "PASS", address.c_str(), static_cast<int>(port)));
  // Open fails when a link for this connection id already exists; the connection is still
  // accepted.
  if (!links_->Open(conn, address)) LOG(WARNING) << "Have found bytebuffer";
  return HR_OK;
}

HandleResult HostServiceProc::OnSend(ConnId conn, const uint8_t* data, size_t length) {
  events_.LogBytes(conn, "OnSend", length);
  links_->Sent(conn, data);
  return HR_OK;
}

HandleResult HostServiceProc::OnClose(ConnId conn) {
  RemoveConnectionBuffer(conn);
  events_.Log(conn, "OnClose");
  return HR_OK;
}

HandleResult HostServiceProc::OnError(ConnId conn, SocketOperation operation, int errorCode) {
  RemoveConnectionBuffer(conn);
  events_.Log(conn, "OnError", Format("OP: %d, CODE: %d", static_cast<int>(operation), errorCode));
  return HR_OK;
}

HandleResult HostServiceProc::OnShutdown() {
  events_.Log("OnShutdown");
  return HR_OK;
}

HandleResult HostServiceProc::OnReceive(ConnId conn, const uint8_t* data, size_t length) {
  events_.LogBytes(conn, "OnReceive", length);
  // A false from Receive, such as for a frame over kMaxRequestFrame, is passed back to the kit as
  // HR_ERROR.
  return links_->Receive(conn, data, length) ? HR_OK : HR_ERROR;
}

}  // namespace vantu
