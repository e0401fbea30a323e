// Download pass benchmark: the host's offline download end to end against
// VantuCloud on loopback, and in the same run its floor: the very requests
// of the pass, replayed in order against VantuCloud alone by a client that
// only reads the answers; and a second floor: the same requests made through
// the host's own cloud client (WebServiceClient: the SOAP library writing
// the request and reading the envelope), with the results dropped unparsed.
//
// An office of `accounts` accounts (10), each list 6 pages of `rows` rows
// (1,000) from the sample fixture's row templates: 240,000 rows. Each round
// runs one pass in a child process (so that its peak memory, VmHWM, is the
// pass's own) and then the replay. Goals: pass <= 1.1 x floor; peak memory
// growth of the pass <= about 2 x the largest list's answers; the cloud
// answering list pages at >= 100 MB/s.
//
// Usage: download_bench [rounds] [accounts] [rows]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <sqlite3.h>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "host/store/OfflineService.h"
#include "host/unit/OfflineDownload.h"
#include "platform/AllocatorPolicy.h"
#include "tools/CloudProcess.h"

namespace vantu {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  const size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

// What the host's pass reports from its child process.
struct PassFigures {
  double seconds = 0;
  long rssBeforeKb = 0;  // before the pass, everything set up
  long peakKb = 0;       // VmHWM at the end of the pass
};

// The host side: a program folder with the command templates and settings
// pointing at the cloud, and a store holding the office's accounts.
class Office {
 public:
  Office(const std::string& root, int cloudPort, int accounts) : root_(root) {
    const std::string program = root + "/program/";
    for (const std::string& folder : {program, program + "data", program + "config", root + "/user"}) {
      ::mkdir(folder.c_str(), 0700);
    }
    std::ifstream templates(std::string(VANTU_SOURCE_DIR) + "/install/data/CmdJson.xml", std::ios::binary);
    std::ofstream(program + "data/CmdJson.xml") << templates.rdbuf();
    std::ofstream(program + "config/config.cfg") << "{\"urlhost\":\"127.0.0.1\",\"urlport\":\"" << cloudPort << "\"}";
    std::ofstream(program + "config/cor.cfg") << "CompanyID#DEMO-KEY";
    OfflineService store;
    store.Init(DatabasePath());
    for (int i = 0; i < accounts; ++i) store.SaveUser("agent" + std::to_string(i), "pw", 2001 + i);
  }

  std::string DatabasePath() const { return root_ + "/pelmo_offline.db"; }

  // One pass in a child process; false when the child failed.
  bool RunPass(const std::string& endpoint, PassFigures* figures) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::close(pipeFds[0]);
      DataProc dataProc(root_ + "/program/", root_ + "/user/");
      dataProc.SetCompanyId("1001");
      WebServiceClient client(endpoint);
      OfflineService store;
      store.Init(DatabasePath());
      OfflineDownload download(&dataProc, &client, &store);
      PassFigures mine;
      mine.rssBeforeKb = StatusKb("VmRSS:");
      const Clock::time_point start = Clock::now();
      download.RunPass();
      mine.seconds = Seconds(start);
      mine.peakKb = StatusKb("VmHWM:");
      const bool written = ::write(pipeFds[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
      ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    const bool read = ::read(pipeFds[0], figures, sizeof *figures) == static_cast<ssize_t>(sizeof *figures);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  long long PerUserRows() const {
    long long total = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      for (const char* table : {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer", "PELMO_SaleCustomer"}) {
        sqlite3_stmt* count = nullptr;
        const std::string sql = std::string("SELECT count(*) FROM ") + table;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
          total += sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
      }
    }
    sqlite3_close(db);
    return total;
  }

 private:
  std::string root_;
};

// One request of the pass as the cloud's journal holds it.
struct Request {
  std::string raw;   // HTTP request as received
  std::string list;  // login and operation of a list page, "" otherwise
  std::string operation;
  std::string commandCipher;  // of a DoCommand
  std::string input;
};

std::vector<Request> RequestsAfter(const CloudProcess& cloud, long long* lastSeq) {
  std::vector<Request> requests;
  for (const Json::Value& line : cloud.Journal()) {
    if (line["seq"].asInt64() <= *lastSeq) continue;
    *lastSeq = line["seq"].asInt64();
    Request request;
    request.raw = line["request"].asString();
    request.operation = line["operation"].asString();
    request.commandCipher = line["commandCipher"].asString();
    request.input = line["input"].asString();
    const std::string& operation = request.operation;
    const std::string& input = request.input;
    const size_t login = input.find("<i_LoginID>");
    if (login != std::string::npos && operation != "DoCommand") {
      request.list = input.substr(login, input.find("</i_LoginID>") - login) + " " + operation;
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

// Sends one raw request and reads the whole answer; its body size, or -1.
long long Replay(int port, const std::string& raw) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long long body = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size())) {
    std::string answer;
    std::vector<char> buffer(1 << 18);
    size_t headerEnd = std::string::npos;
    long long length = -1;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      if (headerEnd == std::string::npos) {
        answer.append(buffer.data(), static_cast<size_t>(n));
        headerEnd = answer.find("\r\n\r\n");
        if (headerEnd == std::string::npos) continue;
        const char* field = strcasestr(answer.c_str(), "\r\nContent-Length:");
        if (field != nullptr) length = std::atoll(field + 17);
        body = static_cast<long long>(answer.size() - headerEnd - 4);
      } else {
        body += n;
      }
      if (length >= 0 && body >= length) break;
    }
  }
  ::close(fd);
  return body;
}

struct FloorFigures {
  double seconds = 0;
  long long bytes = 0;            // answer bodies
  long long largestListBytes = 0;  // the answers of the largest list of an account
};

bool ReplayAll(int port, const std::vector<Request>& requests, FloorFigures* figures) {
  std::map<std::string, long long> lists;
  const Clock::time_point start = Clock::now();
  for (const Request& request : requests) {
    const long long body = Replay(port, request.raw);
    if (body < 0) return false;
    figures->bytes += body;
    if (!request.list.empty()) lists[request.list] += body;
  }
  figures->seconds = Seconds(start);
  for (const auto& list : lists) figures->largestListBytes = std::max(figures->largestListBytes, list.second);
  return true;
}

// The same requests through the host's cloud client; false when a call
// failed. Each result is dropped as it comes.
bool ReplayThroughClient(const std::string& endpoint, const std::vector<Request>& requests, double* seconds) {
  WebServiceClient client(endpoint);
  using ListCall = std::string (WebServiceClient::*)(const std::string&);
  const std::map<std::string, ListCall> lists = {
      {"Terminal_GetRentHouseListByXY", &WebServiceClient::Terminal_GetRentHouseListByXY},
      {"Terminal_GetSaleHouseListByXY", &WebServiceClient::Terminal_GetSaleHouseListByXY},
      {"Terminal_GetRentCustomerList", &WebServiceClient::Terminal_GetRentCustomerList},
      {"Terminal_GetSaleCustomerList", &WebServiceClient::Terminal_GetSaleCustomerList}};
  const Clock::time_point start = Clock::now();
  for (const Request& request : requests) {
    std::string result;
    const auto list = lists.find(request.operation);
    if (list != lists.end()) {
      result = (client.*(list->second))(request.input);
    } else if (request.operation == "Terminal_GetAccessFlag") {
      result = client.Terminal_GetAccessFlag();
    } else if (request.operation == "DoCommand") {
      result = client.DoCommand(request.commandCipher, request.input);
    } else {
      std::fprintf(stderr, "the pass made an unknown call %s\n", request.operation.c_str());
      return false;
    }
    if (result.empty()) return false;
  }
  *seconds = Seconds(start);
  return true;
}

void PrintRange(const char* what, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  std::printf("  %-40s %8.2f .. %8.2f %s (median %.2f)\n", what, values.front(), values.back(), unit,
              values[values.size() / 2]);
}

int Main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int accounts = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rows = argc > 3 ? std::atoi(argv[3]) : 1000;
  // As the host service does, for the pass (a child inherits it) and the
  // client floor alike.
  KeepFreedMemoryForReuse();
  FLAGS_minloglevel = 1;  // the pass's INFO lines are not wanted here
  FLAGS_logtostderr = true;

  char pattern[] = "/tmp/vantu-download-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;

  CloudProcess cloud;
  std::string error;
  const Json::Value fixture =
      ReadFixtureWithPages(std::string(VANTU_SOURCE_DIR) + "/tools/sample-fixture.json", 6, rows);
  if (!cloud.Start(std::string(VANTU_PROGRAM_DIR) + "/VantuCloud", fixture, &error)) {
    std::fprintf(stderr, "cannot start VantuCloud: %s\n", error.c_str());
    return 1;
  }
  Office office(root, cloud.port(), accounts);
  const long long expectedRows = 24LL * accounts * rows;

  std::printf("download pass: %d accounts x 4 lists x 6 pages of %d rows (%lld rows), VantuCloud on loopback\n",
              accounts, rows, expectedRows);
  std::vector<double> passSeconds, floorSeconds, ratios, rowRates, peaks, growths, cloudRates, growthShares;
  std::vector<double> clientSeconds, clientRatios;
  long long lastSeq = 0;
  for (int round = 1; round <= rounds; ++round) {
    PassFigures pass;
    if (!office.RunPass(cloud.Endpoint(), &pass)) {
      std::fprintf(stderr, "the host's pass failed\n");
      return 1;
    }
    const long long stored = office.PerUserRows();
    if (stored != expectedRows) {
      std::fprintf(stderr, "the pass stored %lld rows, not %lld\n", stored, expectedRows);
      return 1;
    }
    const std::vector<Request> requests = RequestsAfter(cloud, &lastSeq);
    FloorFigures floor;
    if (!ReplayAll(cloud.port(), requests, &floor)) {
      std::fprintf(stderr, "the replay failed\n");
      return 1;
    }
    RequestsAfter(cloud, &lastSeq);  // the replay's own requests are not the next pass's
    double clientFloor = 0;
    if (!ReplayThroughClient(cloud.Endpoint(), requests, &clientFloor)) {
      std::fprintf(stderr, "the replay through the cloud client failed\n");
      return 1;
    }
    RequestsAfter(cloud, &lastSeq);
    const double growthMb = (pass.peakKb - pass.rssBeforeKb) / 1024.0;
    std::printf(
        "round %d: host pass %.2f s, floor (%zu requests, %.0f MB of answers) %.2f s, ratio %.2f (goal <= 1.10); "
        "client floor %.2f s, ratio %.2f; "
        "%.0f rows/s; host peak %.1f MB, growth %.1f MB = %.2f x the largest list's answers (%.1f MB; goal about "
        "<= 2); cloud %.0f MB/s\n",
        round, pass.seconds, requests.size(), floor.bytes / 1e6, floor.seconds, pass.seconds / floor.seconds,
        clientFloor, pass.seconds / clientFloor,
        expectedRows / pass.seconds, pass.peakKb / 1024.0, growthMb, growthMb * 1048576.0 / floor.largestListBytes,
        floor.largestListBytes / 1048576.0, floor.bytes / 1e6 / floor.seconds);
    std::fflush(stdout);
    passSeconds.push_back(pass.seconds);
    floorSeconds.push_back(floor.seconds);
    ratios.push_back(pass.seconds / floor.seconds);
    clientSeconds.push_back(clientFloor);
    clientRatios.push_back(pass.seconds / clientFloor);
    rowRates.push_back(expectedRows / pass.seconds);
    peaks.push_back(pass.peakKb / 1024.0);
    growths.push_back(growthMb);
    growthShares.push_back(growthMb * 1048576.0 / floor.largestListBytes);
    cloudRates.push_back(floor.bytes / 1e6 / floor.seconds);
  }
  std::printf("over %d rounds (min .. max):\n", rounds);
  PrintRange("host pass", passSeconds, "s");
  PrintRange("floor (replay against VantuCloud)", floorSeconds, "s");
  PrintRange("ratio (goal <= 1.10)", ratios, "");
  PrintRange("client floor (the host's cloud client)", clientSeconds, "s");
  PrintRange("ratio to the client floor", clientRatios, "");
  PrintRange("rows per second", rowRates, "rows/s");
  PrintRange("host peak memory (VmHWM)", peaks, "MB");
  PrintRange("peak growth during the pass", growths, "MB");
  PrintRange("growth / largest list's answers", growthShares, "");
  PrintRange("cloud list pages (goal >= 100)", cloudRates, "MB/s");
  cloud.Stop();
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace vantu

int main(int argc, char** argv) { return vantu::Main(argc, argv); }
