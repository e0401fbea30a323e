// A soak of the host: 200 terminals verifying and fetching their offline
// data while download passes run against a stand-in cloud that misbehaves
// now and then, and the host is killed with SIGKILL at random moments and
// started again, for a bounded time. It reports the verdicts served and the
// errors seen; after each kill, the offline database's integrity, whether
// every list is whole (old or new, never half) and whether an account was
// lost; and the host's open descriptors and memory over time.
// Usage: soak_bench [--seconds N] [--terminals N] (defaults 300 and 200)
#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/HostServiceChild.h"
#include "cloud/ListOperation.h"
#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"
#include "testing/TerminalClient.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Together with kRowsPerPage this sets the list size the soak expects: 6 pages of 20 rows, so
// CheckDatabase counts a list as whole only at exactly 120 rows, and RandomFault picks a page from
// 1 to 6 out of the same constant.
constexpr int kPages = 6;
constexpr int kRowsPerPage = 20;
constexpr double kTimeScale = 0.02;  // a pass 0.2 s after each start, then every 12 s

// The terminal's index ties its name, password and login together: terminal 7 is soak7 with
// password pw7 and login 5007, both when the account is saved in Run and when the terminal later
// asks for a verdict.
std::string UserName(int i) { return "soak" + std::to_string(i); }
std::string LoginId(int i) { return std::to_string(5000 + i); }
std::string SourceAddress(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

// Shared by every terminal thread and read by the main loop, so each counter is atomic. verdicts
// is indexed by the receipt's result code; the final report sums slot 0 into "other".
struct Counters {
  std::atomic<long> verdicts[8] = {};
  std::atomic<long> snapshots{0};
  std::atomic<long> refusedWhileDown{0};
  std::atomic<long> errors{0};
};

// One terminal: connect, identify, verify, fetch its data, again and again.
void Terminal(int index, const std::atomic<bool>& stop, Counters& counters, const std::atomic<bool>& hostUp) {
  // Seeded with the index, so each terminal's sequence of pauses is the same from run to run.
  std::mt19937 random(static_cast<unsigned>(index));
  const std::string source = SourceAddress(index);
  // Every round opens a new connection: the client is made inside the loop and goes away at the
  // end of each round.
  while (!stop) {
    TerminalClient terminal;
    // A failed connect counts as an error only while hostUp is set; between the kill and the
    // restart it counts as refused instead.
    if (!terminal.Connect(kTerminalTcpPort, source.c_str())) {
      (hostUp ? counters.errors : counters.refusedWhileDown)++;
      std::this_thread::sleep_for(milliseconds(200));
      continue;
    }
    AuthorizePacket hello(kClientTag);
    AccountPacket account(UserName(index), "pw" + std::to_string(index), "", true);
    CommandPacket request(CommandPacket::kSendDatabase);
    std::unique_ptr<Packet> answer;
    // The && chain stops at the first failed send or receive. answer is overwritten by the second
    // reply, so the reply to the hello packet is never inspected, and ok needs the second reply to
    // be a receipt.
    bool ok = terminal.Send(hello) && (answer = terminal.Receive(5000)) && terminal.Send(account) &&
              (answer = terminal.Receive(5000)) && answer->type == kReceiptPacket;
    if (ok) {
      const uint8_t code = static_cast<ReceiptPacket*>(answer.get())->result;
      // Codes of 8 and above go to slot 0, which keeps the index inside the array.
      counters.verdicts[code < 8 ? code : 0]++;
      if (code == kResultVerified) {
        // The database is asked for only after a verified verdict, with a wait of 30 s against 5 s
        // for the verdict, and counts as a snapshot only if a SQLite file packet comes back.
        ok = terminal.Send(request) && (answer = terminal.Receive(30000)) && answer->type == kSqliteFilePacket;
        if (ok) counters.snapshots++;
      }
    }
    if (!ok) (hostUp ? counters.errors : counters.refusedWhileDown)++;
    // A pause of 100 to 499 ms between rounds keeps the terminals from asking in lockstep.
    std::this_thread::sleep_for(milliseconds(100 + random() % 400));
  }
}

// What one look at the database after a kill found.
struct DatabaseCheck {
  bool integrityOk = false;
  long accounts = 0;
  // These three count (account, list) pairs over the four list tables: with 200 accounts and all
  // four queries prepared they add up to 800.
  long wholeLists = 0;
  long emptyLists = 0;
  long halfLists = 0;
};

DatabaseCheck CheckDatabase(const std::string& path) {
  DatabaseCheck check;
  sqlite3* db = nullptr;
  // Opened for writing, as the host opens it when it starts again: a
  // transaction the kill cut short is rolled back from its journal first.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed on this path too.
    sqlite3_close(db);
    return check;
  }
  // Returns the text of the first column of the first row, or an empty string on any failure, so a
  // failed count reads as 0 through atol and a failed integrity check never equals "ok".
  auto single = [&](const std::string& sql) -> std::string {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  };
  // Waits up to 5 s on a locked file instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  check.integrityOk = single("PRAGMA integrity_check") == "ok";
  check.accounts = std::atol(single("SELECT count(*) FROM PELMO_User").c_str());
  // For every account, the correlated subquery counts that account's rows in the list table. 120
  // rows counts as whole, 0 as empty, and any other number as half, meaning a download pass was
  // left partly written.
  for (const char* table : {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer", "PELMO_SaleCustomer"}) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("SELECT u.ID, (SELECT count(*) FROM ") + table +
                            " t WHERE t.i_UserID = u.ID) FROM PELMO_User u";
    // A table whose query does not prepare adds nothing to any of the three counts.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const long rows = sqlite3_column_int64(statement, 1);
      if (rows == kPages * kRowsPerPage) {
        check.wholeLists++;
      } else if (rows == 0) {
        check.emptyLists++;
      } else {
        check.halfLists++;
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return check;
}

// Counts the entries of /proc/<pid>/fd, skipping "." and ".."; gives 0 when the directory cannot
// be read, for instance once the process is gone.
long OpenDescriptors(pid_t pid) {
  long count = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // Reads the number after "VmRSS:"; atol skips the padding and stops at " kB". Gives 0 if the
    // line is missing.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A misbehaviour of the cloud for one call, now and then.
Json::Value RandomFault(std::mt19937& random) {
  // Each rule hits one call once ("times" 1): one of the first four list operations, one page from
  // 1 to kPages, and one of the five actions.
  static const char* kActions[] = {"drop", "garbage", "truncate", "fault", "error"};
  Json::Value rule;
  rule["operation"] = ListOperationName(static_cast<ListOperation>(random() % 4));  // the account's lists
  rule["page"] = std::to_string(1 + random() % kPages);
  rule["action"] = kActions[random() % 5];
  rule["times"] = 1;
  return rule;
}

// Returns 1 when the setup fails, 2 when the soak saw a broken database, a half list or a lost
// account, and 0 otherwise.
int Run(int totalSeconds, int terminals) {
  char pattern[] = "/tmp/vantu-soak-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::string error;
  CloudProcess cloud;
  const Json::Value fixture =
      ReadSampleFixtureWithPages(kPages, kRowsPerPage);
  if (!cloud.Start(fixture, &error)) {
    std::fprintf(stderr, "cloud: %s\n", error.c_str());
    return 1;
  }
  HostServiceChild host(root + "/host", cloud.port());
  if (!host.Start(kTimeScale)) {
    std::fprintf(stderr, "the host did not start (is port 8136 free?)\n");
    return 1;
  }
  // Every terminal's account, saved as after an online login.
  for (int i = 0; i < terminals; ++i) {
    TerminalClient terminal;
    AccountPacket save(UserName(i), "pw" + std::to_string(i), LoginId(i), false);
    // A failed save is reported but does not stop the soak. The missing account then shows up
    // among the no-account verdicts and pulls fewestAccounts below terminals, so Run returns 2.
    if (!terminal.Connect(kTerminalTcpPort, SourceAddress(i).c_str()) || !terminal.Send(save) || !terminal.Receive()) {
      std::fprintf(stderr, "saving account %d failed\n", i);
    }
  }

  Counters counters;
  std::atomic<bool> stop{false};
  std::atomic<bool> hostUp{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < terminals; ++i) {
    // stop, counters and hostUp are locals of Run, which outlive the threads because every thread
    // is joined before Run returns.
    threads.emplace_back(Terminal, i, std::cref(stop), std::ref(counters), std::cref(hostUp));
  }

  // A fixed seed makes the draws for kills and faults repeat from run to run; the moments they
  // land on still depend on timing.
  std::mt19937 random(20261213);
  const auto end = Clock::now() + seconds(totalSeconds);
  // The first kill comes 10 to 29 s after the start, and later ones 5 to 29 s apart.
  auto nextKill = Clock::now() + seconds(10 + random() % 20);
  auto nextFault = Clock::now() + seconds(1);
  auto nextSample = Clock::now();
  const auto start = Clock::now();
  int kills = 0;
  long worstHalf = 0;
  bool everIntact = true;
  long fewestAccounts = terminals;
  std::printf("%8s %10s %8s %10s %10s %8s\n", "time s", "rss KB", "fds", "verified", "snapshots", "errors");
  while (Clock::now() < end) {
    // The loop wakes every 100 ms, so faults, samples and kills fire up to 100 ms after they are
    // due.
    std::this_thread::sleep_for(milliseconds(100));
    if (Clock::now() >= nextFault) {
      Json::Value control;
      control["addRules"].append(RandomFault(random));
      cloud.Control(control);
      // The next fault comes 0.5 to 2 s later.
      nextFault = Clock::now() + milliseconds(500 + random() % 1500);
    }
    // Samples are taken only while the host runs, since its pid is read for /proc.
    if (Clock::now() >= nextSample && host.Running()) {
      std::printf("%8.0f %10ld %8ld %10ld %10ld %8ld\n", std::chrono::duration<double>(Clock::now() - start).count(),
                  ResidentKb(host.pid()), OpenDescriptors(host.pid()), counters.verdicts[kResultVerified].load(),
                  counters.snapshots.load(), counters.errors.load());
      std::fflush(stdout);
      nextSample = Clock::now() + seconds(10);
    }
    if (Clock::now() >= nextKill) {
      // hostUp is cleared before the kill, so terminal failures during the downtime are counted as
      // refused and not as errors.
      hostUp = false;
      host.Kill();
      ++kills;
      // The check runs before the restart, so nothing writes to the file while it is examined as
      // the kill left it.
      const DatabaseCheck check = CheckDatabase(host.DatabasePath());
      everIntact = everIntact && check.integrityOk;
      // Across kills the worst values are kept: the most half lists and the fewest accounts.
      worstHalf = std::max(worstHalf, check.halfLists);
      fewestAccounts = std::min(fewestAccounts, check.accounts);
      std::printf("kill %d: integrity %s, accounts %ld, lists whole %ld / empty %ld / half %ld\n", kills,
                  check.integrityOk ? "ok" : "BROKEN", check.accounts, check.wholeLists, check.emptyLists,
                  check.halfLists);
      if (!host.Start(kTimeScale)) {
        std::fprintf(stderr, "the host did not start again\n");
        // Leaves the loop early; the terminals are still stopped, joined and checked below.
        break;
      }
      // Set only after Start has returned true.
      hostUp = true;
      nextKill = Clock::now() + seconds(5 + random() % 25);
    }
  }
  stop = true;
  // A terminal leaves its loop only after its current round, so this can wait out a 30 s receive.
  for (std::thread& thread : threads) thread.join();
  host.Stop();
  // The final check is taken after a clean stop. It is printed but does not affect the exit code.
  const DatabaseCheck last = CheckDatabase(host.DatabasePath());

  std::printf("\nsoak of %d s, %d terminals, %d kills\n", totalSeconds, terminals, kills);
  std::printf("  verdicts: verified %ld, no account %ld, wrong password %ld, no data %ld, other %ld\n",
              counters.verdicts[kResultVerified].load(), counters.verdicts[kResultNoSuchAccount].load(),
              counters.verdicts[kResultWrongPassword].load(), counters.verdicts[kResultNoOfflineData].load(),
              counters.verdicts[kResultNoSpecificAnswer].load() + counters.verdicts[0].load());
  std::printf("  snapshots received %ld; errors while the host ran %ld; refused while it was down %ld\n",
              counters.snapshots.load(), counters.errors.load(), counters.refusedWhileDown.load());
  std::printf("  after every kill: integrity %s, accounts never below %ld of %d, half lists at most %ld\n",
              everIntact ? "ok" : "BROKEN", fewestAccounts, terminals, worstHalf);
  std::printf("  at the end: integrity %s, %ld accounts, lists whole %ld / empty %ld / half %ld\n",
              last.integrityOk ? "ok" : "BROKEN", last.accounts, last.wholeLists, last.emptyLists, last.halfLists);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  // The exit code depends only on the checks made after the kills.
  return everIntact && worstHalf == 0 && fewestAccounts == terminals ? 0 : 2;
}

}  // namespace
}  // namespace vantu

int main(int argc, char** argv) {
  int seconds = 300;
  int terminals = 200;
  // Options are read in pairs; an unknown flag is skipped along with its value, and a lone
  // trailing argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--terminals") == 0) terminals = std::atoi(argv[i + 1]);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored above so that writing to a socket the killed host closed returns an error
  // instead of ending the bench.
  return vantu::Run(seconds, terminals);
}
