// Download pass benchmark: the host's offline download end to end against
// VantuCloud on loopback, and in the same run its floors: the very requests
// of the pass, replayed in order against VantuCloud alone by a client that
// only reads the answers (the cloud floor); the same requests made through
// the host's own cloud client (WebServiceClient: the SOAP library writing the
// request and reading the envelope), with the results dropped unparsed (the
// client floor); and the pass's writes done by SQLite's C loop on ready-made
// texts (the write floor): for each list the pass had to write, the same
// delete and the same inserts in one transaction, under the same
// "synchronous" setting, into a copy of the database as it was before the
// pass.
//
// An office of `accounts` accounts (10), each list 6 pages of `rows` rows
// (1,000) from the sample fixture's row templates: 240,000 rows. Rounds:
// 1 fills an empty database; 2 finds nothing changed; 3 finds one row in 100
// changed in every list of every account (the cloud's generation raised by
// one), and further rounds take turns: unchanged, changed. Each round runs
// one pass in a child process (so that its peak memory, VmHWM, is the
// pass's own) and then the floors. Goals: the unchanged pass <= 1.1 x the
// cloud floor; the first pass and the changed one <= 1.2 x the larger of the
// cloud floor and the write floor; peak memory growth of the pass <= about
// 2 x the largest list's answers; the cloud answering list pages at
// >= 100 MB/s. VantuCloud runs on this machine too, so each round also prints
// the CPU time both processes used during the pass and the earliest end that
// leaves on this machine's cores.
//
// Usage: download_bench [rounds] [accounts] [rows]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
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
#include <sstream>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <sqlite3.h>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "schema/OfflineSchema.h"
#include "host/store/OfflineService.h"
#include "host/store/RecordRows.h"
#include "host/store/SqliteDb.h"
#include "host/unit/OfflineDownload.h"
#include "platform/AllocatorPolicy.h"
#include "cloud_standin/CloudProcess.h"
#include "cloud_standin/RowTemplate.h"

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
  double cpuSeconds = 0;  // the pass's threads, user and system
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time another process has used so far (user and system, from
// /proc), or -1.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The fields after the command name, which may hold spaces, start with the
  // state (field 3); utime and stime are fields 14 and 15.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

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
      const double cpuBefore = CpuSeconds();
      download.RunPass();
      mine.seconds = Seconds(start);
      mine.cpuSeconds = CpuSeconds() - cpuBefore;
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
  const Clock::time_point start = Clock::now();
  for (const Request& request : requests) {
    std::string result;
    ListOperation list;
    if (FindListOperation(request.operation, &list)) {
      result = client.CallList(list, request.input);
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

// The file change counter of a database (bytes 24 to 27 of its header): one
// more for every transaction that wrote to it.
long long ChangeCounter(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char bytes[4] = {};
  file.seekg(24);
  if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return -1;
  return static_cast<long long>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// One list the pass writes: its table, and its account (per-user tables).
struct ListKey {
  const TableSchema* table;
  int userId;
};

// The rows of a list as the database holds them, as the texts the writer
// binds: every column a record member fills, in table order.
bool ReadListTexts(sqlite3* db, const ListKey& list, RecordRows* rows) {
  std::string columns;
  for (const ColumnSchema& column : list.table->columns) {
    if (!column.member.empty()) columns += (columns.empty() ? "" : ", ") + column.name;
  }
  std::string sql = "SELECT " + columns + " FROM " + list.table->name;
  if (list.table->perUser) sql += " WHERE i_UserID=" + std::to_string(list.userId);
  sql += " ORDER BY ID";
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) return false;
  std::vector<std::pair<const char*, int>> texts(rows->columns());
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, static_cast<int>(i)));
      texts[i] = {text != nullptr ? text : "", sqlite3_column_bytes(select, static_cast<int>(i))};
    }
    rows->AppendTexts(texts.data());
  }
  sqlite3_finalize(select);
  return rc == SQLITE_DONE;
}

bool Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
  return false;
}

// SQLite's C loop doing the pass's write of one list: its delete and its
// inserts, texts bound where they lie, in one transaction. Seconds, or -1.
double WriteList(sqlite3* db, const ListKey& list, const RecordRows& rows) {
  const Clock::time_point start = Clock::now();
  const TableSchema& table = *list.table;
  if (!Exec(db, "BEGIN IMMEDIATE")) return -1;
  if (!Exec(db, "DELETE FROM " + table.name +
                    (table.perUser ? " WHERE i_UserID=" + std::to_string(list.userId) : std::string()))) {
    return -1;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, table.insertSql.c_str(), -1, &insert, nullptr) != SQLITE_OK) return -1;
  std::vector<int> parameters;
  for (const ColumnSchema& column : table.columns) {
    if (!column.member.empty()) parameters.push_back(sqlite3_bind_parameter_index(insert, (":" + column.name).c_str()));
  }
  if (table.perUser) sqlite3_bind_int(insert, sqlite3_bind_parameter_index(insert, ":i_UserID"), list.userId);
  bool failed = false;
  for (size_t row = 0; row < rows.size() && !failed; ++row) {
    for (size_t column = 0; column < parameters.size(); ++column) {
      int length = 0;
      const char* text = rows.Text(row, column, &length);
      sqlite3_bind_text(insert, parameters[column], text, length, SQLITE_STATIC);
    }
    failed = sqlite3_step(insert) != SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (failed || !Exec(db, "COMMIT")) return -1;
  return Seconds(start);
}

// The store's own settings on a connection of its own: what the write floor
// must write under too.
std::string StoreSetting(const std::string& path, const char* pragma) {
  SqliteDb db;
  db.Open(path.c_str());
  SqliteQuery query = db.ExecQuery((std::string("PRAGMA ") + pragma).c_str());
  std::string value = query.AtEnd() || query.FieldText(0) == nullptr ? "" : query.FieldText(0);
  query.Finalize();
  return value;
}

// The write floor: `lists` as `after` holds them written into `before` (a
// copy of the database before the pass) by SQLite's C loop, only the writes
// timed. Seconds, or -1.
double WriteFloor(const std::string& after, const std::string& before, const std::vector<ListKey>& lists) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  double seconds = -1;
  if (sqlite3_open_v2(after.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_open(before.c_str(), &target) == SQLITE_OK && sqlite3_busy_timeout(target, 60000) == SQLITE_OK &&
      Exec(target, "PRAGMA journal_mode=" + StoreSetting(after, "journal_mode")) &&
      Exec(target, "PRAGMA synchronous=" + StoreSetting(after, "synchronous"))) {
    seconds = 0;
    for (const ListKey& list : lists) {
      RecordRows rows(*list.table);
      const double write = ReadListTexts(source, list, &rows) ? WriteList(target, list, rows) : -1;
      if (write < 0) {
        seconds = -1;
        break;
      }
      seconds += write;
    }
  }
  sqlite3_close(source);
  sqlite3_close(target);
  return seconds;
}

// Rows of the four per-user tables whose memo tells that they changed at
// `generation` (the benchmark's templates end the memo with " rev {gen}").
long long RowsOfGeneration(const std::string& path, long long generation) {
  long long total = 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const char* table : {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer", "PELMO_SaleCustomer"}) {
      sqlite3_stmt* count = nullptr;
      const std::string sql = std::string("SELECT count(*) FROM ") + table + " WHERE s_Memo LIKE '% rev " +
                              std::to_string(generation) + "'";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
        total += sqlite3_column_int64(count, 0);
      }
      sqlite3_finalize(count);
    }
  }
  sqlite3_close(db);
  return total;
}

// Copies the database for the write floor, and has the copy on disk before
// the pass starts, so that its writeback does not fall into the pass's syncs.
bool CopyToDisk(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  const int fd = error ? -1 : ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) std::fprintf(stderr, "cannot copy the database to %s: %s\n", to.c_str(), error.message().c_str());
  return synced;
}

enum class Round { kFill, kUnchanged, kChanged };

const char* RoundName(Round round) {
  switch (round) {
    case Round::kFill: return "fills an empty database";
    case Round::kUnchanged: return "nothing changed";
    case Round::kChanged: return "1 row in 100 changed in every list";
  }
  return "";
}

// What the rounds of one kind measured.
struct RoundFigures {
  std::vector<double> pass, cloudFloor, writeFloor, ratio, clientFloor, clientRatio, rowRate, peak, growth,
      growthShare, cloudRate, transactions, passCpu, cloudCpu, boundRatio;
};

void PrintRange(const char* what, std::vector<double> values, const char* unit) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf("    %-44s %8.2f .. %8.2f %s (median %.2f)\n", what, values.front(), values.back(), unit,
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
  Json::Value fixture = ReadSampleFixtureWithPages(6, rows);
  // Every list's rows tell the generation at which they last changed.
  RowGenerations generations;  // the default: one row in 100 per generation
  for (const char* kind : {"rentHouses", "saleHouses", "rentCustomers", "saleCustomers"}) {
    Json::Value& memo = fixture["rowTemplates"][kind]["s_Memo"];
    memo = memo.asString() + " rev {gen}";
  }
  fixture["changeEvery"] = static_cast<Json::Int64>(generations.every);
  if (!cloud.Start(fixture, &error)) {
    std::fprintf(stderr, "cannot start VantuCloud: %s\n", error.c_str());
    return 1;
  }
  Office office(root, cloud.port(), accounts);
  const long long expectedRows = 24LL * accounts * rows;
  std::vector<ListKey> userLists;
  std::vector<ListKey> optionLists;
  {
    OfflineService store;
    store.Init(office.DatabasePath());
    for (const auto& user : store.ListUsers()) {
      for (OfflineTable table : {OfflineTable::kRentHouse, OfflineTable::kSaleHouse, OfflineTable::kRentCustomer,
                                 OfflineTable::kSaleCustomer}) {
        userLists.push_back({&OfflineSchema::Table(table), user.first});
      }
    }
    for (OfflineTable table : {OfflineTable::kPropertyCommon, OfflineTable::kPropertyRegion}) {
      optionLists.push_back({&OfflineSchema::Table(table), 0});
    }
  }
  const std::string floorCopy = root + "/floor.db";
  const int cores = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));

  std::printf("download pass: %d accounts x 4 lists x 6 pages of %d rows (%lld rows), VantuCloud on loopback; "
              "\"synchronous\" %s, journal %s\n",
              accounts, rows, expectedRows, StoreSetting(office.DatabasePath(), "synchronous").c_str(),
              StoreSetting(office.DatabasePath(), "journal_mode").c_str());
  std::map<Round, RoundFigures> figures;
  long long lastSeq = 0;
  for (int round = 1; round <= rounds; ++round) {
    const Round kind = round == 1 ? Round::kFill : round % 2 == 0 ? Round::kUnchanged : Round::kChanged;
    // The lists the pass has to write: the options do not change by generation.
    std::vector<ListKey> changed;
    if (kind != Round::kUnchanged) changed = userLists;
    if (kind == Round::kFill) changed.insert(changed.end(), optionLists.begin(), optionLists.end());
    if (kind == Round::kChanged) {
      ++generations.current;
      Json::Value change;
      change["merge"]["generation"] = static_cast<Json::Int64>(generations.current);
      if (!cloud.Control(change)) {
        std::fprintf(stderr, "the cloud refused the new generation\n");
        return 1;
      }
    }
    if (!changed.empty() && !CopyToDisk(office.DatabasePath(), floorCopy)) return 1;

    const long long counterBefore = ChangeCounter(office.DatabasePath());
    PassFigures pass;
    const double cloudCpuBefore = ProcessCpuSeconds(cloud.pid());
    if (!office.RunPass(cloud.Endpoint(), &pass)) {
      std::fprintf(stderr, "the host's pass failed\n");
      return 1;
    }
    const double cloudCpu = ProcessCpuSeconds(cloud.pid()) - cloudCpuBefore;
    const long long transactions = ChangeCounter(office.DatabasePath()) - counterBefore;
    const long long stored = office.PerUserRows();
    if (stored != expectedRows) {
      std::fprintf(stderr, "the pass stored %lld rows, not %lld\n", stored, expectedRows);
      return 1;
    }
    if (generations.current > 0) {
      long long expected = 0;
      for (long long n = 1; n <= 6LL * rows; ++n) expected += generations.LastChange(n) == generations.current;
      expected *= 4LL * accounts;
      const long long found = RowsOfGeneration(office.DatabasePath(), generations.current);
      if (found != expected) {
        std::fprintf(stderr, "the database holds %lld rows of generation %lld, not %lld\n", found,
                     generations.current, expected);
        return 1;
      }
    }
    const std::vector<Request> requests = RequestsAfter(cloud, &lastSeq);
    FloorFigures floor;
    const double replayCpuBefore = ProcessCpuSeconds(cloud.pid());
    if (!ReplayAll(cloud.port(), requests, &floor)) {
      std::fprintf(stderr, "the replay failed\n");
      return 1;
    }
    const double replayCpu = ProcessCpuSeconds(cloud.pid()) - replayCpuBefore;
    RequestsAfter(cloud, &lastSeq);  // the replay's own requests are not the next pass's
    double clientFloor = 0;
    if (!ReplayThroughClient(cloud.Endpoint(), requests, &clientFloor)) {
      std::fprintf(stderr, "the replay through the cloud client failed\n");
      return 1;
    }
    RequestsAfter(cloud, &lastSeq);
    const double writeFloor = changed.empty() ? 0 : WriteFloor(office.DatabasePath(), floorCopy, changed);
    std::filesystem::remove(floorCopy);
    if (writeFloor < 0) {
      std::fprintf(stderr, "the write floor failed\n");
      return 1;
    }

    const double growthMb = (pass.peakKb - pass.rssBeforeKb) / 1024.0;
    const double larger = std::max(floor.seconds, writeFloor);
    const double ratio = pass.seconds / (kind == Round::kUnchanged ? floor.seconds : larger);
    const double goal = kind == Round::kUnchanged ? 1.1 : 1.2;
    // VantuCloud runs on this machine: while the pass runs, its CPU and the
    // pass's share the cores, and the pass cannot end before both are done.
    const double busyBound = (cloudCpu + pass.cpuSeconds) / static_cast<double>(cores);
    const double boundRatio = busyBound / (kind == Round::kUnchanged ? floor.seconds : larger);
    std::printf("round %d (%s): host pass %.2f s (%.2f s of CPU), %lld write transactions\n", round, RoundName(kind),
                pass.seconds, pass.cpuSeconds, transactions);
    std::printf("  cloud floor %.2f s (%zu requests, %.0f MB of answers, %.0f MB/s); write floor %.2f s (%zu lists); "
                "client floor %.2f s\n",
                floor.seconds, requests.size(), floor.bytes / 1e6, floor.bytes / 1e6 / floor.seconds, writeFloor,
                changed.size(), clientFloor);
    std::printf("  ratio %.2f to the %s (goal <= %.2f); to the client floor %.2f\n", ratio,
                kind == Round::kUnchanged ? "cloud floor" : "larger floor", goal, pass.seconds / clientFloor);
    std::printf("  CPU: VantuCloud %.2f s during the pass (%.2f s during the replay), the pass %.2f s; on %d cores "
                "the pass cannot end before %.2f s = %.2f x that floor\n",
                cloudCpu, replayCpu, pass.cpuSeconds, cores, busyBound, boundRatio);
    std::printf("  %.0f rows/s; host peak %.1f MB, growth %.1f MB = %.2f x the largest list's answers (%.1f MB; goal "
                "about <= 2)\n",
                expectedRows / pass.seconds, pass.peakKb / 1024.0, growthMb,
                growthMb * 1048576.0 / floor.largestListBytes, floor.largestListBytes / 1048576.0);
    std::fflush(stdout);
    RoundFigures& kindFigures = figures[kind];
    kindFigures.pass.push_back(pass.seconds);
    kindFigures.cloudFloor.push_back(floor.seconds);
    if (kind != Round::kUnchanged) kindFigures.writeFloor.push_back(writeFloor);
    kindFigures.ratio.push_back(ratio);
    kindFigures.clientFloor.push_back(clientFloor);
    kindFigures.clientRatio.push_back(pass.seconds / clientFloor);
    kindFigures.rowRate.push_back(expectedRows / pass.seconds);
    kindFigures.peak.push_back(pass.peakKb / 1024.0);
    kindFigures.growth.push_back(growthMb);
    kindFigures.growthShare.push_back(growthMb * 1048576.0 / floor.largestListBytes);
    kindFigures.cloudRate.push_back(floor.bytes / 1e6 / floor.seconds);
    kindFigures.transactions.push_back(static_cast<double>(transactions));
    kindFigures.passCpu.push_back(pass.cpuSeconds);
    kindFigures.cloudCpu.push_back(cloudCpu);
    kindFigures.boundRatio.push_back(boundRatio);
  }
  std::printf("over %d rounds (min .. max):\n", rounds);
  for (const auto& kind : figures) {
    const RoundFigures& f = kind.second;
    const bool unchanged = kind.first == Round::kUnchanged;
    std::printf("  %s (%zu rounds):\n", RoundName(kind.first), f.pass.size());
    PrintRange("host pass", f.pass, "s");
    PrintRange("write transactions", f.transactions, "");
    PrintRange("cloud floor (replay against VantuCloud)", f.cloudFloor, "s");
    PrintRange("write floor (SQLite's C loop)", f.writeFloor, "s");
    PrintRange(unchanged ? "ratio to the cloud floor (goal <= 1.10)" : "ratio to the larger floor (goal <= 1.20)",
               f.ratio, "");
    PrintRange("the pass's CPU", f.passCpu, "s");
    PrintRange("VantuCloud's CPU during the pass", f.cloudCpu, "s");
    PrintRange("both CPUs over the cores, to that floor", f.boundRatio, "");
    PrintRange("client floor (the host's cloud client)", f.clientFloor, "s");
    PrintRange("ratio to the client floor", f.clientRatio, "");
    PrintRange("rows per second", f.rowRate, "rows/s");
    PrintRange("host peak memory (VmHWM)", f.peak, "MB");
    PrintRange("peak growth during the pass", f.growth, "MB");
    PrintRange("growth / largest list's answers", f.growthShare, "");
    PrintRange("cloud list pages (goal >= 100)", f.cloudRate, "MB/s");
  }
  cloud.Stop();
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace vantu

int main(int argc, char** argv) { return vantu::Main(argc, argv); }
