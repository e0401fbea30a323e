// The offline login of a terminal, against its floor measured in the same
// run: from the user interface's checkOfflineHost until onHostCheckResult
// with the database file complete in the profile folder (pelmorunner with
// the component), against a minimal client doing the same probe, connection,
// identification, verification and request on plain sockets, streaming the
// database from the socket into its file (synced, renamed into place). The
// host is the real VantuService, on loopback; the probe goes to 127.0.0.1
// only. One small and one ~100 MB offline database. And the same login over
// the link's second version (TLS, by a runner holding the host's pin)
// against the plain link's (a runner without any pin), in the same run.
//
// And the client's memory while a 1 GiB database arrives: pelmorunner with
// the component logs in offline against a minimal host that streams the
// database frame as it makes it; the growth is the runner's peak resident
// memory after the login over its resident memory before it.
// Usage: client_bench [small|large|transfer]... (all by default)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/client/StreamingHost.h"
#include "bench/common/BenchStore.h"
#include "bench/common/HostServiceChild.h"
#include "host/store/OfflineService.h"
#include "net/tls/SelfSignedCertificate.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "protocol/Frame.h"
#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"
#include "testing/ChildProcessFiles.h"
#include "testing/RunnerProcess.h"
#include "testing/TerminalClient.h"

namespace vantu {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password";

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads exactly `size` bytes; false when the connection ends first.
bool ReadExactly(int fd, void* data, size_t size) {
  auto* next = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, next, size, 0);
    if (n <= 0) return false;
    next += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The next frame's header: its type and body length.
bool ReadHeader(int fd, uint16_t* type, uint32_t* bodyLength) {
  uint8_t header[kFrameHeaderSize];
  if (!ReadExactly(fd, header, sizeof header)) return false;
  const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                          header[3];
  *type = static_cast<uint16_t>((header[4] << 8) | header[5]);
  *bodyLength = length - kFrameHeaderSize;
  return length >= kFrameHeaderSize;
}

// The body of the next answer frame (a few bytes).
bool ReadAnswer(int fd, uint16_t* type, std::vector<uint8_t>* body) {
  uint32_t length = 0;
  if (!ReadHeader(fd, type, &length) || length > 4096) return false;
  body->resize(length);
  return ReadExactly(fd, body->data(), length);
}

// The floor: the same steps on plain sockets, the database streamed from the
// socket into its file (synced, renamed into place and the folder synced, as
// the component does). false when a step failed.
bool MinimalOfflineLogin(const std::string& folder) {
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(kDiscoveryUdpPort);
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char probe[] = "VANTUCLIENT";
  ::sendto(udp, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
  char answer[64] = {};
  const ssize_t got = ::recv(udp, answer, sizeof answer - 1, 0);
  ::close(udp);
  const char* colon = got > 0 ? std::strchr(answer, ':') : nullptr;
  if (colon == nullptr) return false;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  host.sin_port = htons(static_cast<uint16_t>(std::atoi(colon + 1)));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host) == 0;
  AuthorizePacket hello(kClientTag);
  AccountPacket account(kUser, kPassword, "", true);
  CommandPacket request(CommandPacket::kSendDatabase);
  const std::vector<uint8_t> helloFrame = FrameBytes(hello);
  const std::vector<uint8_t> accountFrame = FrameBytes(account);
  const std::vector<uint8_t> requestFrame = FrameBytes(request);
  uint16_t type = 0;
  std::vector<uint8_t> body;
  ok = ok && WriteAll(fd, helloFrame.data(), helloFrame.size()) && ReadAnswer(fd, &type, &body);
  ok = ok && WriteAll(fd, accountFrame.data(), accountFrame.size()) && ReadAnswer(fd, &type, &body) &&
       type == kReceiptPacket && body.size() == 3 && body[2] == kResultVerified;
  uint32_t size = 0;
  ok = ok && WriteAll(fd, requestFrame.data(), requestFrame.size()) && ReadHeader(fd, &type, &size) &&
       type == kSqliteFilePacket;
  if (ok) {
    const std::string path = folder + "/pelmo_offline.db";
    const std::string temp = path + ".new";
    const int file = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> block(64 * 1024);
    ok = file >= 0;
    while (ok && size > 0) {
      const ssize_t n = ::recv(fd, block.data(), std::min<size_t>(block.size(), size), 0);
      ok = n > 0 && WriteAll(file, block.data(), static_cast<size_t>(n));
      size -= ok ? static_cast<uint32_t>(n) : 0;
    }
    ok = ok && ::fsync(file) == 0;
    if (file >= 0) ::close(file);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    // The rename made lasting too, as the component's replacement does.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && folderFd >= 0 && ::fsync(folderFd) == 0;
    if (folderFd >= 0) ::close(folderFd);
  }
  ::close(fd);
  return ok;
}

// pelmorunner driven line by line through pipes.
class InteractiveRunner {
 public:
  explicit InteractiveRunner(RunnerProcess& prepared) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::vector<std::string> env = ChildEnvironment(prepared.root() + "/tmp", prepared.Home(), 1.0);
    SpawnOptions options;
    options.environment = &env;
    options.stdinFd = in[0];
    options.stdoutFd = out[1];
    options.workingDirectory = prepared.ProgramFolder();
    pid_ = SpawnProcess({prepared.ProgramFolder() + "/pelmorunner"}, options);
    ::close(in[0]);
    ::close(out[1]);
    toRunner_ = in[1];
    fromRunner_ = ::fdopen(out[0], "r");
  }
  pid_t pid() const { return pid_; }
  ~InteractiveRunner() {
    if (toRunner_ >= 0) ::close(toRunner_);
    if (fromRunner_ != nullptr) std::fclose(fromRunner_);
    if (pid_ > 0) WaitForExit(pid_);
  }
  // Sends `line` and reads answers until one that starts with `until`.
  bool Exchange(const std::string& line, const std::string& until) {
    const std::string text = line + "\n";
    if (!WriteAll(toRunner_, text)) return false;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, fromRunner_) != nullptr) {
      if (std::string(buffer).rfind(until, 0) == 0) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int toRunner_ = -1;
  std::FILE* fromRunner_ = nullptr;
};

// The account the runner logs in with offline.
constexpr char kSetAccount[] = R"({"call":"setLoginAccount","args":["bench","bench-password",""]})";

// A runner without a cloud whose offline search probes 127.0.0.1 only;
// false, with the reason on standard error, when it cannot be made.
bool PrepareLoopbackRunner(RunnerProcess* runner) {
  std::string error;
  if (runner->Prepare(1, "BENCH-KEY", &error, {"\"ProbeAddresses\": \"127.0.0.1\""})) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// The component's offline login from checkOfflineHost to its result, in seconds.
double TimedLogin(InteractiveRunner& runner) {
  const Clock::time_point start = Clock::now();
  runner.Exchange(R"({"call":"checkOfflineHost","args":["$callback"]})", "{\"call\"");
  if (!runner.Exchange(R"({"wait":"onHostCheckResult","timeout_ms":60000})", "{\"wait\"")) {
    std::fprintf(stderr, "the component's login did not end\n");
  }
  return Seconds(start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Bench(const char* title, size_t kilobytes, int rounds, double goal) {
  char pattern[] = "/tmp/vantu-client-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  const std::string root = pattern;
  {
    HostServiceChild host(root + "/host", 1);  // no cloud: it serves on its registered status
    {
      OfflineService store;
      store.Init(host.DatabasePath());
      FillStore(store, kilobytes, kUser, kPassword);
    }
    if (!host.Start(1.0)) {
      std::fprintf(stderr, "the host did not start (is port 8136 free?)\n");
      return;
    }
    RunnerProcess runner, pinnedRunner;
    if (!PrepareLoopbackRunner(&runner) || !PrepareLoopbackRunner(&pinnedRunner)) return;
    InteractiveRunner client(runner);
    InteractiveRunner pinned(pinnedRunner);
    const std::string floorFolder = root + "/floor";
    ::mkdir(floorFolder.c_str(), 0700);
    if (!client.Exchange(kSetAccount, "{\"call\"") || !pinned.Exchange(kSetAccount, "{\"call\"")) return;
    // The pin an online check would have made: the host's certificate, from
    // its key folder (its working directory).
    const std::string fingerprint = CertificateFingerprint(ReadFileText(host.DataFolder() + "/host_certificate.pem"));
    if (fingerprint.empty() ||
        !pinned.Exchange(R"({"call":"setConfigValue","args":["HostPin.BENCH-HOST",")" + fingerprint + "\"]}",
                         "{\"call\"")) {
      std::fprintf(stderr, "the host's certificate cannot be pinned\n");
      return;
    }

    std::vector<double> component, componentTls, floor;
    for (int i = 0; i < rounds; ++i) {
      // The host answers at most 5 verifications a second from one address
      // (bursts of 20); a round makes three: paced to stay within that, so
      // that no login is refused as over the rate.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(700));
      Clock::time_point start = Clock::now();
      if (!MinimalOfflineLogin(floorFolder)) std::fprintf(stderr, "the minimal login failed\n");
      floor.push_back(Seconds(start));
      component.push_back(TimedLogin(client));
      componentTls.push_back(TimedLogin(pinned));
    }
    if (pinnedRunner.AllLogs().find("Host link over TLS") == std::string::npos) {
      std::fprintf(stderr, "the pinned runner did not log in over TLS\n");
    }
    struct stat info {};
    ::stat((floorFolder + "/pelmo_offline.db").c_str(), &info);
    std::printf("offline login, %s database (%.1f MB), median of %d\n", title,
                static_cast<double>(info.st_size) / (1024 * 1024), rounds);
    std::printf("  %-34s %10.3f s\n  %-34s %10.3f s\n  ratio %.2f (goal <= %.2f)\n", "component through pelmorunner",
                Median(component), "minimal client, plain sockets", Median(floor), Median(component) / Median(floor), goal);
    std::printf("  %-34s %10.3f s\n  ratio %.2f against the plain link (goal <= 1.20)\n", "component over TLS",
                Median(componentTls), Median(componentTls) / Median(component));
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// A "VmRSS:" or "VmHWM:" value of /proc/<pid>/status in MB; -1 when unknown.
double MemoryMb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size()) / 1024.0;
  }
  return -1;
}

// The folder of the runner's first profile, from its profiles.ini.
std::string ProfileFolder(const RunnerProcess& runner) {
  const std::string list = ReadFileText(runner.ProfileRoot() + "/profiles.ini");
  const size_t path = list.find("Path=");
  if (path == std::string::npos) return std::string();
  return runner.ProfileRoot() + "/" + list.substr(path + 5, list.find('\n', path) - path - 5);
}

void TransferBench(uint64_t databaseBytes) {
  StreamingHost host(databaseBytes);
  if (!host.ok()) {
    std::fprintf(stderr, "the minimal host could not start (is port 8436 free?)\n");
    return;
  }
  RunnerProcess runner;
  if (!PrepareLoopbackRunner(&runner)) return;
  InteractiveRunner client(runner);
  if (!client.Exchange(kSetAccount, "{\"call\"")) return;
  const double before = MemoryMb(client.pid(), "VmRSS:");
  const Clock::time_point start = Clock::now();
  client.Exchange(R"({"call":"checkOfflineHost","args":["$callback"]})", "{\"call\"");
  if (!client.Exchange(R"({"wait":"onHostCheckResult","timeout_ms":600000})", "{\"wait\"")) {
    std::fprintf(stderr, "the component's login did not end\n");
  }
  const double loginSeconds = Seconds(start);
  // A client that gives up waiting may still take the database later: the
  // peak counts until it is whole (or two minutes more have passed).
  const std::string database = ProfileFolder(runner) + "/pelmo_offline.db";
  struct stat info {};
  auto whole = [&] {
    return ::stat(database.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == databaseBytes;
  };
  const Clock::time_point giveUp = Clock::now() + std::chrono::minutes(2);
  while (!whole() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double wholeSeconds = Seconds(start);
  const double peak = MemoryMb(client.pid(), "VmHWM:");
  std::printf("database transfer, one 1 GiB frame (%.0f MB of database)\n",
              static_cast<double>(databaseBytes) / (1 << 20));
  std::printf("  %-34s %10.3f s\n", "login result after", loginSeconds);
  if (whole()) {
    std::printf("  %-34s %10.3f s\n", "database whole after", wholeSeconds);
  } else {
    std::printf("  %-34s\n", "database never whole");
  }
  std::printf("  %-34s %10.1f MB (goal <= 32 MB; resident before %.1f MB, peak %.1f MB)\n", "client memory growth",
              peak - before, before, peak);
}

}  // namespace
}  // namespace vantu

int main(int argc, char** argv) {
  std::vector<std::string> which(argv + 1, argv + argc);
  if (which.empty()) which = {"small", "large", "transfer"};
  for (const std::string& w : which) {
    if (w == "small") vantu::Bench("small", 256, 9, 1.5);
    if (w == "large") vantu::Bench("~100 MB", 100 * 1024, 5, 1.1);
    if (w == "transfer") vantu::TransferBench((uint64_t{1} << 30) - vantu::kFrameHeaderSize);  // a 1 GiB frame
  }
  return 0;
}
