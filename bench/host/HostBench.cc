// Benchmarks of the host's terminal service, each against a baseline measured
// in the same run:
//   identify  identification round trips/s with 32 terminals, against a
//             minimal server answering the same frames without a database
//   verify    verifications/s with 32 terminals, against the password check
//             alone on every core; and over TLS against the plain link
//   handout   the hand-out of a ~100 MB account snapshot: wall time against
//             building the snapshot plus copying its bytes over loopback, and
//             the host's peak memory growth against the snapshot's size
// Usage: host_bench [identify|verify|handout]... (all by default)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>

#include "bench/common/BenchStore.h"
#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "host/store/OfflineService.h"
#include "host/store/PasswordHash.h"
#include "host/unit/HostServiceProc.h"
#include "net/TcpServer.h"
#include "protocol/Frame.h"
#include "testing/TerminalClient.h"

namespace vantu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTerminals = 32;
constexpr double kLoadSeconds = 3.0;
const char kPassword[] = "bench-password";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string MakeTempFolder() {
  char pattern[] = "/tmp/vantu-bench-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? std::string(pattern) + "/" : std::string();
}

// The host unit on a folder of its own, serving on a system-chosen port; the
// cloud is unreachable, as in an office whose internet link is down.
class BenchHost {
 public:
  explicit BenchHost(const std::string& root) {
    std::string program = root + "program/";
    ::mkdir(program.c_str(), 0700);
    ::mkdir((root + "user").c_str(), 0700);
    dataProc_ = std::make_unique<DataProc>(program, root + "user/");
    client_ = std::make_unique<WebServiceClient>("http://127.0.0.1:9/Service.asmx");
    HostServiceProc::Options options;
    options.dataFiles = OwnedFolder::Open(root, false);
    options.dataProc = dataProc_.get();
    options.cloudClient = client_.get();
    options.store = &store_;
    options.serverPort = 0;
    options.discoveryPort = 0;
    options.accountRequestsPerSecond = 0;  // every verification hashes: the pool at full load
    host_ = std::make_unique<HostServiceProc>(std::move(options));
    host_->StartServer();
  }
  ~BenchHost() { host_.reset(); }

  uint16_t port() const { return host_->ServerPort(); }
  OfflineService& store() { return store_; }

 private:
  std::unique_ptr<DataProc> dataProc_;
  std::unique_ptr<WebServiceClient> client_;
  OfflineService store_;
  std::unique_ptr<HostServiceProc> host_;
};

// A socket listening on 127.0.0.1 at a system-chosen port.
int ListenOnLoopback(uint16_t* port) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 128);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return listener;
}

// The baseline for identification: a thread per connection answering every
// frame with the host's identification, nothing else.
class MinimalServer {
 public:
  MinimalServer() {
    listener_ = ListenOnLoopback(&port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~MinimalServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
  }
  uint16_t port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      connections_.emplace_back([fd] { Serve(fd); });
    }
  }
  static void Serve(int fd) {
    AuthorizePacket answer(kHostTag);
    std::unique_ptr<ByteBuffer> frame = EncodeFrame(answer);
    ByteBuffer receive;
    uint8_t chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      receive.WriteBytes(chunk, static_cast<size_t>(n));
      while (DecodeFrame(receive, 4096).status == FrameStatus::kPacket) {
        ::send(fd, frame->Data(), frame->Size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }

  int listener_;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor thread only
};

// The same minimal answering on the host's own TCP kit: what is left of the
// host when its bookkeeping, logging and store are taken away. Like the
// thread-per-connection server it encodes its answer once, so that the two
// differ in how they move bytes and in nothing else.
class MinimalKitServer : public TcpServerListener {
 public:
  MinimalKitServer() : answer_(AnswerFrame()), server_(this) {
    server_.Start("127.0.0.1", 0);
    std::string address;
    server_.GetListenAddress(&address, &port_);
  }
  ~MinimalKitServer() override { server_.Stop(); }
  uint16_t port() const { return port_; }

  HandleResult OnAccept(ConnId conn, const std::string&, uint16_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_[conn];
    return HR_OK;
  }
  HandleResult OnReceive(ConnId conn, const uint8_t* data, size_t length) override {
    ByteBuffer* receive;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      receive = &buffers_[conn];
    }
    receive->WriteBytes(data, length);
    while (DecodeFrame(*receive, 4096).status == FrameStatus::kPacket) {
      server_.Send(conn, answer_.data(), answer_.size());
    }
    return HR_OK;
  }
  HandleResult OnClose(ConnId conn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.erase(conn);
    return HR_OK;
  }

 private:
  static std::vector<uint8_t> AnswerFrame() {
    AuthorizePacket answer(kHostTag);
    return FrameBytes(answer);
  }

  const std::vector<uint8_t> answer_;
  std::mutex mutex_;
  std::map<ConnId, ByteBuffer> buffers_;
  TcpServer server_;
  uint16_t port_ = 0;
};

// Round trips per second of `terminals` terminals each sending `frame` and
// waiting for its answer, for kLoadSeconds; over TLS with `tls`.
double RoundTrips(uint16_t port, const std::vector<uint8_t>& frame, bool tls = false) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kTerminals; ++t) {
    // Each terminal from an address of its own, as on an office LAN.
    threads.emplace_back([&, t] {
      const std::string from = "127.0.0." + std::to_string(2 + t);
      TerminalClient terminal;
      if (!terminal.Connect(port, from.c_str()) || (tls && !terminal.StartTls())) {
        failed = true;
        return;
      }
      while (Seconds(start) < kLoadSeconds) {
        if (!terminal.SendBytes(frame) || !terminal.Receive(-1)) {
          failed = true;
          return;
        }
        ++done;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (failed) std::fprintf(stderr, "a terminal failed\n");
  return static_cast<double>(done) / Seconds(start);
}

void Report(const char* title, const char* what, double project, const char* baselineName, double baseline,
            const char* goal) {
  std::printf("%s\n  %-34s %12.0f\n  %-34s %12.0f\n  ratio %.2f (goal %s)\n", title, what, project, baselineName,
              baseline, project / baseline, goal);
}

double MinimalRoundTrips(const std::vector<uint8_t>& frame) {
  MinimalServer minimal;
  return RoundTrips(minimal.port(), frame);
}

void BenchIdentify(const std::string& root) {
  AuthorizePacket hello(kClientTag);
  std::vector<uint8_t> frame = FrameBytes(hello);
  // The baseline runs before and after the host, and counts as their mean,
  // so that a drift of the machine's speed weighs on both sides alike.
  double before = MinimalRoundTrips(frame);
  double host;
  {
    BenchHost bench(root + "identify/");
    host = RoundTrips(bench.port(), frame);
  }
  double kitBaseline;
  {
    MinimalKitServer minimal;
    kitBaseline = RoundTrips(minimal.port(), frame);
  }
  double baseline = (before + MinimalRoundTrips(frame)) / 2;
  Report("identification, 32 terminals (round trips/s)", "host", host, "minimal server, thread per connection",
         baseline, ">= 0.80");
  std::printf("  %-34s %12.0f\n  ratio %.2f against it\n", "minimal server on the host's TCP kit", kitBaseline,
              host / kitBaseline);
}

// Password checks per second on every core, for kLoadSeconds.
double HashesAlone(const std::string& stored) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<long> done{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < cores; ++t) {
    threads.emplace_back([&] {
      while (Seconds(start) < kLoadSeconds) {
        PasswordHash::Check(kPassword, stored);
        ++done;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return static_cast<double>(done) / Seconds(start);
}

void BenchVerify(const std::string& root) {
  // The baseline runs before and after the host, and counts as their mean,
  // so that a drift of the machine's speed weighs on both sides alike.
  std::string stored = PasswordHash::Make(kPassword);
  double before = HashesAlone(stored);
  double host, hostTls;
  {
    BenchHost bench(root + "verify/");
    bench.store().SaveUser("bench", kPassword, 1);
    AccountPacket account("bench", kPassword, "", true);
    // The link's two versions alternate, so that a drift of the machine's
    // speed weighs on both alike.
    const double plainFirst = RoundTrips(bench.port(), FrameBytes(account));
    hostTls = RoundTrips(bench.port(), FrameBytes(account), true);
    host = (plainFirst + RoundTrips(bench.port(), FrameBytes(account))) / 2;
  }
  double baseline = (before + HashesAlone(stored)) / 2;
  Report("verification, 32 terminals (verifications/s)", "host", host, "password check alone, all cores", baseline,
         ">= 0.80");
  Report("verification over TLS, 32 terminals (verifications/s)", "host, TLS", hostTls, "host, plain link", host,
         ">= 0.90");
}

// --- hand-out ---

long ProcStatusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

void BenchHandout(const std::string& root) {
  const size_t megabytes = 100;
  std::string folder = root + "handout/";
  ::mkdir(folder.c_str(), 0700);
  {
    OfflineService store;
    store.Init(folder + "pelmo_offline.db");
    FillStore(store, megabytes * 1024, "bench", kPassword);
  }

  // The host runs in a child process, so that its memory is measured alone.
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    {
      BenchHost host(folder);
      uint16_t port = host.port();
      if (::write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
      ::pause();
    }
    _exit(0);
  }
  ::close(ready[1]);
  uint16_t port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port) return;

  TerminalClient terminal;
  terminal.Connect(port);
  // A terminal identifies itself first; a connection that does not is closed.
  AuthorizePacket hello(kClientTag);
  terminal.SendBytes(FrameBytes(hello));
  terminal.Receive(-1);
  AccountPacket account("bench", kPassword, "", true);
  terminal.SendBytes(FrameBytes(account));
  auto verdict = terminal.Receive(-1);
  if (!verdict || static_cast<ReceiptPacket*>(verdict.get())->result != kResultVerified) {
    std::fprintf(stderr, "verification failed\n");
  }
  std::ofstream(("/proc/" + std::to_string(child) + "/clear_refs").c_str()) << "5";  // reset the peak
  long rssBefore = ProcStatusKb(child, "VmRSS:");
  CommandPacket request(CommandPacket::kSendDatabase);
  auto start = Clock::now();
  terminal.SendBytes(FrameBytes(request));
  auto file = terminal.Receive(-1);
  double hostSeconds = Seconds(start);
  long peak = ProcStatusKb(child, "VmHWM:");
  size_t snapshotBytes = file ? static_cast<SqliteFilePacket*>(file.get())->fileData.Size() : 0;
  file.reset();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // Baseline: build the same snapshot and copy its bytes over loopback to a terminal.
  double baselineSeconds;
  {
    OfflineService store;
    store.Init(folder + "pelmo_offline.db");
    int userId = 0;
    store.CheckUser("bench", kPassword, &userId);
    uint16_t port = 0;
    int listener = ListenOnLoopback(&port);
    TerminalClient receiver;
    receiver.Connect(port);
    int sender = ::accept(listener, nullptr, nullptr);
    auto begin = Clock::now();
    std::thread copy([&] {
      DatabaseImage image = store.UserSnapshot(userId);
      ByteBuffer header(kFrameHeaderSize);
      WriteFrameHeader(header, kSqliteFilePacket, image.size());
      ::send(sender, header.Data(), header.Size(), MSG_NOSIGNAL);
      size_t sent = 0;
      while (sent < image.size()) {
        ssize_t n = ::send(sender, image.data() + sent, image.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    });
    auto received = receiver.Receive(-1);
    baselineSeconds = Seconds(begin);
    copy.join();
    ::close(sender);
    ::close(listener);
  }

  double snapshotMb = static_cast<double>(snapshotBytes) / (1024 * 1024);
  double growthMb = static_cast<double>(peak - rssBefore) / 1024;
  std::printf("hand-out of one account's snapshot (%.1f MB)\n", snapshotMb);
  std::printf("  host, request to last byte        %8.3f s\n", hostSeconds);
  std::printf("  snapshot + loopback copy          %8.3f s\n", baselineSeconds);
  std::printf("  ratio %.2f (goal <= 1.50)\n", hostSeconds / baselineSeconds);
  std::printf("  host peak memory growth           %8.1f MB = %.2f x the snapshot (goal <= 2.00)\n", growthMb,
              growthMb / snapshotMb);
}

}  // namespace
}  // namespace vantu

int main(int argc, char** argv) {
  std::set<std::string> chosen(argv + 1, argv + argc);
  if (chosen.empty()) chosen = {"identify", "verify", "handout"};
  std::string root = vantu::MakeTempFolder();
  // The hand-out forks: it runs before any thread exists.
  if (chosen.count("handout")) vantu::BenchHandout(root);
  // Log as the service does: every line written at once to a file.
  google::InitGoogleLogging("host_bench");
  FLAGS_logbufsecs = 0;
  google::SetLogDestination(google::GLOG_INFO, (root + "host_bench").c_str());
  if (chosen.count("identify")) vantu::BenchIdentify(root);
  if (chosen.count("verify")) vantu::BenchVerify(root);
  std::error_code error;
  std::filesystem::remove_all(root, error);
  return error ? 1 : 0;
}
