// The client's window end to end: pelmorunner -window under Xvfb on a display
// of the test's own, its pages driven through the runner's eval lines, with
// the stand-in cloud, VantuService or a scripted host on loopback. The
// offline search probes 127.0.0.1 only (ProbeAddresses).
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "discovery/BroadcastServer.h"
#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"
#include "testing/ChildProcessFiles.h"
#include "testing/RunnerProcess.h"
#include "testing/ScriptedHost.h"
#include "testing/TerminalClient.h"
#include "testing/TestFolder.h"
#include "testing/VirtualDisplay.h"
#include "tests/host/HostProcess.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Time scale given to host_.Start(), as kRunnerTime is given to the runner.
constexpr double kHostTime = 0.1;
// Host-client waits of 450 ms, the cloud page's limit 5 s.
constexpr double kRunnerTime = 0.5;

// Parse errors are ignored, so a malformed answer leaves a null value. Its ["ok"] and
// ["result"].asBool() then read false, and the answer counts as a failure or a not-yet-true
// answer.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

std::string Quoted(const std::string& text) {
  Json::Value value(text);
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// A TCP port of the loopback that nothing listens on.
int UnusedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port. The socket is then closed, so
  // connections to that port are refused and a window pointed at it finds no cloud.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // sin_port is held in network byte order.
  return ntohs(address.sin_port);
}

// NAME=the test's own options of a sanitizer, with the window's suppressions.
std::string WithSuppressions(const char* name, const char* file) {
  const char* inherited = std::getenv(name);
  // Example: with LSAN_OPTIONS=detect_leaks=1 inherited, the result is
  // LSAN_OPTIONS=detect_leaks=1:suppressions=FILE. When the variable is unset, it is
  // LSAN_OPTIONS=suppressions=FILE, since colons separate sanitizer options.
  return std::string(name) + "=" + (inherited != nullptr ? std::string(inherited) + ":" : "") + "suppressions=" + file;
}

// Each test gets its own virtual display, runner and host. TearDown closes the window first and
// stops the host after it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Without an X server the test is skipped rather than failed.
    if (!display_.Start(1200, 900, &error)) GTEST_SKIP() << "no virtual X server for the window: " << error;
  }
  void TearDown() override {
    // Only a started runner is asked to close, and its exit code must be 0. Its lines, errors and
    // component log are printed only when the test has failed.
    if (runner_.pid() > 0) {
      runner_.Send(R"({"close":true})");
      const RunnerProcess::Result end = runner_.Finish(seconds(30));
      EXPECT_EQ(end.exitCode, 0) << "the window did not end cleanly\n" << end.errors;
      if (HasFailure()) {
        for (const std::string& line : end.lines) std::cerr << line << "\n";
        std::cerr << end.errors << "\n---- component log ----\n" << runner_.Log();
      }
    }
    host_.Stop(seconds(20));
  }

  void StartCloud(CloudProcess& cloud, Json::Value fixture = Json::Value()) {
    // A null fixture stands for the default sample.
    if (fixture.isNull()) fixture = ReadSampleFixture();
    std::string error;
    ASSERT_TRUE(cloud.Start(fixture, &error)) << error;
  }
  void StartHost(int cloudPort) {
    // A program already on the terminal port would answer in place of the host under test.
    ASSERT_FALSE(TcpPortOpen(kTerminalTcpPort)) << "port 8136 is in use by another program";
    std::string error;
    ASSERT_TRUE(host_.Prepare(cloudPort, "DEMO-KEY", &error)) << error;
    host_.WriteStatus(true);
    ASSERT_TRUE(host_.Start(kHostTime, &error)) << error;
    // Start returning is not enough: the test also waits up to 20 s for the terminal port to
    // accept connections.
    ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kTerminalTcpPort); }, seconds(20)));
  }
  void SaveAccount(const std::string& user, const std::string& password, const std::string& loginId) {
    TerminalClient terminal;
    ASSERT_TRUE(terminal.Connect(kTerminalTcpPort));
    AccountPacket save(user, password, loginId, false);
    ASSERT_TRUE(terminal.Send(save));
    // Waiting for any reply means the host has taken the account before the caller goes on.
    ASSERT_NE(terminal.Receive(), nullptr);
  }
  void OpenWindow(int cloudPort) {
    std::string error;
    ASSERT_TRUE(runner_.Prepare(cloudPort, "DEMO-KEY", &error, {RunnerProcess::kProbeLoopback})) << error;
    ASSERT_TRUE(runner_.Start({"-window"},
                              {"DISPLAY=" + display_.name(), "NO_AT_BRIDGE=1",
                               WithSuppressions("LSAN_OPTIONS", VANTU_WINDOW_LEAKS),
                               WithSuppressions("UBSAN_OPTIONS", VANTU_WINDOW_UBSAN)},
                              kRunnerTime));
  }

  // The value of `script` in the current page; null (and a failure) when it fails.
  Json::Value Eval(const std::string& script, milliseconds timeout = seconds(30)) {
    // The request is {"eval": <quoted script>}, and the answer is the first line that starts with
    // {"eval":. A failed evaluation is recorded without stopping the test and yields the null
    // result.
    const std::string answer = runner_.Ask(R"({"eval":)" + Quoted(script) + "}", R"({"eval":)", timeout);
    const Json::Value line = ParseJson(answer);
    EXPECT_TRUE(line["ok"].asBool()) << script << " -> " << answer;
    return line["result"];
  }
  // Asks `script` until it is true; false after `timeout`.
  bool WaitForPage(const std::string& script, milliseconds timeout = seconds(60)) {
    // Polls every 200 ms, with the script forced to a boolean by !!( ). Answers are read with
    // ParseJson rather than Eval, so a script that throws while a page loads just counts as false.
    // Each ask may itself take up to 30 s, so the loop can run past `timeout`.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string answer =
          runner_.Ask(R"({"eval":)" + Quoted("!!(" + script + ")") + "}", R"({"eval":)", seconds(30));
      if (ParseJson(answer)["result"].asBool()) return true;
      std::this_thread::sleep_for(milliseconds(200));
    }
    ADD_FAILURE() << "the page never showed " << script;
    return false;
  }
  std::string Text(const std::string& id) { return Eval("document.getElementById('" + id + "').textContent").asString(); }
  void LogInOn(const std::string& user, const std::string& password) {
    // The message is cleared before the click, so a later wait for a non-empty message sees only
    // this attempt's answer. The trailing return gives the eval a value.
    Eval("document.getElementById('user').value = " + Quoted(user) + "; document.getElementById('password').value = " +
         Quoted(password) + "; document.getElementById('message').textContent = ''; "
         "document.getElementById('login').click(); return true;");
  }
  bool OnOfflinePage() {
    // The offline page is served under the vantu: scheme.
    return WaitForPage("location.protocol === 'vantu:' && typeof vantu === 'object' && document.readyState === 'complete'");
  }

  VirtualDisplay display_;
  RunnerProcess runner_;
  HostProcess host_;
};

// The user names the host's store holds.
std::vector<std::string> StoredUsers(const std::string& database) {
  std::vector<std::string> users;
  sqlite3* db = nullptr;
  // Opened read-only. sqlite3_finalize and sqlite3_close accept null handles, so every failure
  // path ends in the same closing calls and returns what was read so far.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT s_UserName FROM PELMO_User", -1, &query, nullptr) == SQLITE_OK) {
      while (sqlite3_step(query) == SQLITE_ROW) users.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return users;
}

// The rows of `table` in the host's store, as text.
std::string Count(const std::string& database, const std::string& table) {
  // Kept as text so it can be compared directly with what the page shows; it is empty when the
  // store cannot be read.
  std::string count;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      count = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return count;
}

TEST_F(WindowTest, OnlineLoginReachesTheHostAndTheMainPageShowsItConnected) {
  CloudProcess cloud;
  StartCloud(cloud);
  StartHost(cloud.port());
  OpenWindow(cloud.port());
  // The host that the last check found, as after an earlier login here.
  for (const char* setting : {R"(["LastIP","127.0.0.1"])", R"(["LastPort","8136"])", R"(["lastIdentity","OFFICE-HOST"])"}) {
    EXPECT_NE(runner_.Ask(std::string(R"({"call":"setConfigValue","args":)") + setting + "}", R"({"call":)"), "");
  }
  ASSERT_TRUE(WaitForPage("location.pathname === '/login.html' && typeof vantu === 'object' && document.readyState === 'complete'"));

  LogInOn("limin", "wrong");
  ASSERT_TRUE(WaitForPage("document.getElementById('message').textContent !== ''"));
  EXPECT_EQ(Text("message"), "用户名或密码错误");

  LogInOn("limin", "demo-password");
  ASSERT_TRUE(WaitForPage("location.pathname === '/main.html' && document.getElementById('host').dataset.state === 'connected'"));
  EXPECT_EQ(Text("who"), "limin");
  EXPECT_NE(Text("host").find("已连接主机"), std::string::npos);
  // The account reached the host, which keeps it for offline logins.
  EXPECT_TRUE(WaitUntil([&] { return StoredUsers(host_.DatabasePath()) == std::vector<std::string>{"limin"}; }, seconds(20)));
  // The main page reads the user's list live from the cloud.
  ASSERT_TRUE(WaitForPage("document.querySelectorAll('#rows tr').length > 0"));
  // rfind at position 0 tests for a prefix: the first cell must start with CZ3001-1-.
  EXPECT_EQ(Eval("document.querySelector('#rows tr td').textContent").asString().rfind("CZ3001-1-", 0), 0u);
  int listCalls = 0;
  // A bool adds 0 or 1, so this counts the journal entries whose form is http-post.
  for (const Json::Value& line : cloud.Journal()) listCalls += line["form"].asString() == "http-post";
  EXPECT_GE(listCalls, 1);
}

TEST_F(WindowTest, WithoutTheCloudTheOfflinePageLogsInAgainstTheHostAndShowsTheUsersRows) {
  {
    CloudProcess cloud;  // only for the host's download, gone before the window opens
    StartCloud(cloud, ReadSampleFixtureWithPages(4, 10));
    StartHost(cloud.port());
    SaveAccount("limin", "right", "3001");
    // The block is left only after the host has logged the end of its offline download, so the
    // host already holds the data when the cloud goes away.
    ASSERT_TRUE(host_.WaitForLog("Offline download end", seconds(60)));
  }
  // With an unused port every cloud request fails, which sends the window to its offline page.
  OpenWindow(UnusedPort());
  ASSERT_TRUE(OnOfflinePage());
  EXPECT_FALSE(Eval("document.getElementById('cloud-status').hidden").asBool()) << "the page says the cloud is out of reach";

  struct Case {
    const char* user;
    const char* password;
    const char* message;
  } failures[] = {
      {"limin", "wrong", "密码错误"},
      {"nobody", "right", "暂无离线账号，请在线登录"},
  };
  for (const Case& c : failures) {
    LogInOn(c.user, c.password);
    // The login button is disabled while an attempt runs, so both conditions together mark a
    // finished attempt.
    ASSERT_TRUE(WaitForPage("document.getElementById('message').textContent !== '' && "
                            "!document.getElementById('login').disabled"));
    EXPECT_EQ(Text("message"), c.message) << c.user;
  }

  LogInOn("limin", "right");
  ASSERT_TRUE(WaitForPage("!document.getElementById('browser-view').hidden && document.querySelectorAll('#rows tr').length > 0"));
  // Every list with as many rows as the host holds for the user; the first page of 20 shown.
  const std::string rentHouses = Count(host_.DatabasePath(), "PELMO_RentHouse");
  // More than 20 rows, so the tab counts must show the full totals while the table shows only its
  // first 20.
  ASSERT_GT(std::stoi(rentHouses), 20);
  EXPECT_EQ(Eval("document.querySelector('#tab-rentHouses .count').textContent").asString(), rentHouses);
  EXPECT_EQ(Eval("document.querySelector('#tab-saleCustomers .count').textContent").asString(),
            Count(host_.DatabasePath(), "PELMO_SaleCustomer"));
  EXPECT_EQ(Eval("document.querySelectorAll('#rows tr').length").asInt(), 20);
  // Option codes show as the names the option table gives.
  EXPECT_EQ(Eval("document.querySelector('#rows tr td:last-child').textContent").asString(), "公开");
  // A search narrows the list; a row's details open beside it.
  Eval("const box = document.getElementById('search'); box.value = 'cz3001-2-'; box.dispatchEvent(new Event('input')); return true;");
  ASSERT_TRUE(WaitForPage("document.getElementById('total').textContent === '找到 10 条'"));
  Eval("document.querySelector('#rows tr').click(); return true;");
  ASSERT_TRUE(WaitForPage("!document.getElementById('details').hidden"));
  EXPECT_NE(Text("details").find("CZ3001-2-1"), std::string::npos);
}

// A host that verifies every account and then hands over `database`,
// `delay` after it was asked; found by discovery on the loopback.
class OfflineHost {
 public:
  // The handler answers three packet kinds and ignores the rest. Authorization gets a host
  // welcome, and a verifying account packet gets a verified receipt. A command packet gets the
  // database file `delay` later, with `database` captured by value into each scheduled reply.
  OfflineHost(std::vector<uint8_t> database, milliseconds delay)
      : host_([database, delay](ScriptedHost& host, ConnId conn, const Packet& packet) {
          if (packet.type == kAuthorizePacket) {
            AuthorizePacket welcome(kHostTag);
            host.Answer(conn, welcome, "welcome");
          } else if (packet.type == kAccountPacket && static_cast<const AccountPacket&>(packet).verify) {
            ReceiptPacket verdict(1, kResultVerified);
            host.Answer(conn, verdict, "verdict");
          } else if (packet.type == kCommandPacket) {
            host.After(delay, [&host, conn, database] {
              SqliteFilePacket file(database);
              host.Answer(conn, file, "database");
            });
          }
        }) {
    // The port is set before discovery starts, so discovery replies name the scripted host's port.
    BroadcastServer::SetPort(host_.port());
    started_ = discovery_.Start();
  }
  // Members are destroyed in reverse order, so discovery is stopped and destroyed before host_.
  ~OfflineHost() { discovery_.Stop(); }
  // Both discovery and the scripted host's listening port must be up.
  bool started() const { return started_ && host_.port() != 0; }
  EventJournal& journal() { return host_.journal(); }

 private:
  ScriptedHost host_;
  BroadcastServer discovery_;
  bool started_ = false;
};

std::vector<uint8_t> DatabaseFile(const std::string& sql) {
  // Builds the file with SQLite in a scratch folder and returns its raw bytes for
  // SqliteFilePacket.
  TestFolder folder("window-db");
  const std::string path = folder.path() + "/made.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string bytes = ReadFileText(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(WindowTest, AHostDatabaseOfAnotherShapeIsReportedOnThePageAndNotRead) {
  // The table has the host's name but other columns, and it holds a row whose text must never
  // reach the page.
  OfflineHost host(DatabaseFile("CREATE TABLE PELMO_RentHouse (ID INTEGER, s_HouseNO TEXT);"
                                "INSERT INTO PELMO_RentHouse VALUES (1, 'FORGED');"),
                   milliseconds(0));
  ASSERT_TRUE(host.started());
  OpenWindow(UnusedPort());
  ASSERT_TRUE(OnOfflinePage());
  LogInOn("limin", "right");
  ASSERT_TRUE(WaitForPage("document.getElementById('browser-message').textContent !== ''"));
  EXPECT_NE(Text("browser-message").find("不是离线数据库"), std::string::npos) << Text("browser-message");
  EXPECT_EQ(Eval("document.querySelectorAll('#rows tr').length").asInt(), 0);
  EXPECT_EQ(Eval("document.body.textContent.includes('FORGED')").asBool(), false);
}

TEST_F(WindowTest, TheWindowStaysResponsiveWhileASlowHostSendsItsDatabase) {
  // The host waits four seconds before sending the database.
  const milliseconds transfer(4000);
  OfflineHost host(DatabaseFile("CREATE TABLE x (y);"), transfer);
  ASSERT_TRUE(host.started());
  OpenWindow(UnusedPort());
  ASSERT_TRUE(OnOfflinePage());
  LogInOn("limin", "right");
  // Once the host has received the command, the check's worker holds the connection for the
  // transfer.
  ASSERT_TRUE(host.journal().WaitCount("Command 1", 1));
  // While the check's worker holds the host connection for the transfer, a
  // call of the page that needs the connection waits on the main thread;
  // the page's timer keeps asking the component meanwhile, and is answered.
  const Json::Value measured = Eval(R"(
    const answered = [];
    const ticker = setInterval(() => vantu.call('getLastUser').then(() => answered.push(performance.now())), 100);
    const start = performance.now();
    return vantu.call('setLoginAccount', 'limin', 'right', '3001').then(() => {
      clearInterval(ticker);
      const end = performance.now();
      let gap = 0;
      let last = start;
      for (const t of answered) { gap = Math.max(gap, t - last); last = t; }
      return { waited: end - start, answers: answered.length, gap: Math.max(gap, end - last) };
    });
  )", seconds(60));
  // The call must last more than 1.5 s of the 4 s transfer, which shows it waited.
  EXPECT_GT(measured["waited"].asDouble(), 1500) << "the call did not wait for the transfer: " << measured;
  // At least a third of the 100 ms ticks must be answered: a wait of 3900 ms needs 13 answers.
  EXPECT_GE(measured["answers"].asInt(), static_cast<int>(measured["waited"].asDouble() / 100 / 3)) << measured;
  // No stretch between answers, including the one from the last answer to the end, may reach 1 s.
  EXPECT_LT(measured["gap"].asDouble(), 1000) << measured;
}

TEST_F(WindowTest, PageCallsThatDoNotFitGetErrorsAndPagesOfAnotherOriginOrInFramesGetNoVantu) {
  CloudProcess cloud;
  CloudProcess other;  // the same host, another port: another origin
  StartCloud(cloud);
  StartCloud(other);
  OpenWindow(cloud.port());
  ASSERT_TRUE(WaitForPage("location.pathname === '/login.html' && typeof vantu === 'object'"));
  // Page script is outside input: what does not fit is an error result, the
  // runner and the component go on.
  const Json::Value bad = Eval(R"(Promise.all([
      vantu.call('noSuchMethod'),
      vantu.call('setLoginAccount', 1, 2, 3),
      vantu.call('setLoginAccount', 'a'),
      vantu.call('checkHost', { notACallback: 1 }),
      vantu.call('getOfflineDataCommand', 'x'),
      vantu.call('getOfflineDataCommand', 70000),
      vantu.offline.rows('sqlite_master'),
      vantu.offline.rows('PELMO_RentHouse', { limit: 'all' }),
      vantu.offline.rows('PELMO_RentHouse', { limit: 1e9 }),
      vantu.call('getLoginUrl'),
    ]))");
  // Promise.all resolves only if every call resolves. Calls that do not fit must therefore resolve
  // with status objects instead of rejecting, and ten results are expected.
  ASSERT_EQ(bad.size(), 10u) << bad;
  // The first six are argument errors: an unknown method, wrong types, too few arguments, an
  // object with no callback, and a string and the number 70000 for getOfflineDataCommand.
  for (Json::ArrayIndex i = 0; i < 6; ++i) {
    EXPECT_EQ(bad[i]["status"].asString(), "NS_ERROR_INVALID_ARG") << bad[i];
    EXPECT_FALSE(bad[i]["error"].asString().empty()) << bad[i];
  }
  // The three offline.rows calls (a system table, limit 'all' and limit 1e9) only need an error
  // text.
  for (Json::ArrayIndex i = 6; i < 9; ++i) EXPECT_FALSE(bad[i]["error"].asString().empty()) << bad[i];
  // A call that fits, made after the bad ones, still succeeds, so the component keeps working.
  EXPECT_EQ(bad[9]["status"].asString(), "NS_OK");
  EXPECT_EQ(bad[9]["result"].asString(), "http://127.0.0.1:" + std::to_string(cloud.port()) + "/login.html");
  // A frame gets nothing, not even one of the cloud's own pages.
  Eval("const f = document.createElement('iframe'); f.id = 'inner'; f.src = '/main.html'; "
       "document.body.append(f); return true;");
  // The frame loads a page of the same origin and shows it, yet it must get no vantu object.
  ASSERT_TRUE(WaitForPage("document.getElementById('inner').contentDocument.readyState === 'complete' && "
                          "document.getElementById('inner').contentDocument.getElementById('who') !== null"));
  EXPECT_EQ(Eval("typeof document.getElementById('inner').contentWindow.vantu").asString(), "undefined");
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port()) + "/login.html";
  // Going to the other cloud's port changes the origin. There, neither the vantu object nor a
  // webkit message handler named vantu may exist.
  Eval("location.href = " + Quoted(elsewhere) + "; return true;");
  ASSERT_TRUE(WaitForPage("location.port === '" + std::to_string(other.port()) + "' && document.readyState === 'complete'"));
  EXPECT_EQ(Eval("typeof vantu").asString(), "undefined");
  EXPECT_EQ(Eval("typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantu)").asString(),
            "undefined");
}

}  // namespace
}  // namespace vantu
