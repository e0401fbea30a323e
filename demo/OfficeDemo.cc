// The whole office on one machine, told as a story: the stand-in cloud with
// a sample company, VantuService registering and serving, Launcher starting
// pelmorunner in a free profile, an online login that finds the host and
// hands it the account, a download pass, the cloud going down, and an
// offline login against the host. Then the office keeps running until
// Ctrl-C, which stops everything the demo started.
//
// Usage: office_demo [--folder DIR] [--time-scale X] [--rows N]
//   --folder      where the demo keeps its programs' copies, data and logs
//                 (default: build/demo-office beside the program folder)
//   --time-scale  VANTU_TIME_SCALE for the host and the client (default 1)
//   --rows        rows per page of every list (default 200; 5 pages per list)
#include <arpa/inet.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "cloud/ListOperation.h"
#include "demo/DemoChild.h"
#include "demo/DemoNetwork.h"
#include "platform/File.h"
#include "testing/ChildProcessFiles.h"
#include "testing/VirtualDisplay.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The account the demo logs in with, both online and offline; only the online login passes
// kLoginId.
constexpr char kUser[] = "limin";
constexpr char kPassword[] = "demo-password";
constexpr char kLoginId[] = "3001";
// Pages per list, passed to ReadFixtureWithPages together with the --rows value.
constexpr int kPages = 5;

// Set by the SIGINT and SIGTERM handler installed in main; every wait loop polls it, so Ctrl-C
// ends the story at the next check.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

// Filled by main from the flags; an empty folder becomes demo-office beside the program folder.
struct Options {
  // The folder the program copies come from, named by the VANTU_PROGRAM_DIR macro.
  std::string program = VANTU_PROGRAM_DIR;
  std::string folder;
  double timeScale = 1.0;
  int rows = 200;
  bool headless = false;    // --headless: no window even with a display
  std::string screenshots;  // --screenshots DIR: the window on a virtual display, a picture per step
};

// Quotes text as a JSON string literal, keeping UTF-8 as is rather than escaping it. This lets
// values be spliced into page scripts and request lines, such as the Chinese search term.
std::string JsonText(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

// Flushes after each line, so the story shows at once even when stdout is a pipe or a file.
void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
void Step(int n, const std::string& title) { Say("\n[" + std::to_string(n) + "] " + title); }
void Detail(const std::string& line) { Say("    " + line); }

// Rounds to `digits` decimals, for example Fixed(3.14159, 2) gives "3.14" and Fixed(x, 0) gives
// whole seconds.
std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}
// Counts matches that do not overlap: each search resumes after the previous match, so "aaa" holds
// "aa" once.
long Occurrences(const std::string& text, const std::string& part) {
  long n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sleeps in short steps; false when Ctrl-C came.
bool Pause(milliseconds how) {
  // Checks gStop every 20 ms and again at the end, so a Ctrl-C during the last step still reports
  // false.
  const auto end = Clock::now() + how;
  while (Clock::now() < end) {
    if (gStop) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return !gStop;
}

// Waits for `done`, printing a progress line every few seconds; false on
// Ctrl-C or after `limit`.
template <class Done>
bool WaitWithProgress(Done done, seconds limit, const std::string& what) {
  // The first note comes after 3 s. nextNote then advances in fixed 3 s steps, giving notes at
  // about 3, 6 and 9 s, while `done` is polled every 50 ms.
  const auto start = Clock::now();
  auto nextNote = start + seconds(3);
  while (!done()) {
    // `done` is tested before the limit, so a condition that holds at the deadline still counts as
    // success.
    if (gStop || Clock::now() - start > limit) return false;
    if (Clock::now() > nextNote) {
      Detail("... " + what + " (" + Fixed(Since(start), 0) + " s)");
      nextNote += seconds(3);
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

// Parse errors are not reported; text that fails to parse gives a null or partial value, which
// callers read as missing members.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

// One JSON value per non-blank line, the format of the cloud's journal; blank lines are skipped.
std::vector<Json::Value> ReadJsonLines(const std::string& path) {
  std::vector<Json::Value> lines;
  std::istringstream in(ReadFileText(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(ParseJson(line));
  }
  return lines;
}

// Rows per table of a SQLite database (tables in name order).
std::map<std::string, long> TableRows(const std::string& path) {
  std::map<std::string, long> rows;
  sqlite3* db = nullptr;
  // A database that cannot be opened gives an empty map. The handle is closed anyway, because
  // sqlite3_open_v2 may allocate one even when it fails.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  // The table names are collected first and counted only after the listing statement is finalized.
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &list,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(list) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  }
  sqlite3_finalize(list);
  for (const std::string& table : tables) {
    sqlite3_stmt* count = nullptr;
    // The name is double-quoted as an SQL identifier; a table whose count fails is left out of the
    // map.
    const std::string sql = "SELECT count(*) FROM \"" + table + "\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
      rows[table] = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

// POSTs `body` to the stand-in cloud's control door; true on "200".
bool ControlCloud(const std::string& address, int port, const std::string& body) {
  // Sends a minimal HTTP/1.1 request with Connection: close. Only the first 63 bytes of the answer
  // are read, which is enough for the status line.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  const std::string request = "POST /control HTTP/1.1\r\nHost: cloud\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ok = ok && WriteAll(fd, request);
  char answer[64] = {};
  // " 200" may appear anywhere in those bytes, as in "HTTP/1.1 200 OK"; any other status or no
  // answer gives false.
  ok = ok && ::recv(fd, answer, sizeof answer - 1, 0) > 0 && std::strstr(answer, " 200") != nullptr;
  ::close(fd);
  return ok;
}

// The client's side: pelmorunner (started by Launcher) reached through the
// pipes it inherited from the launcher.
class ClientSession {
 public:
  bool Open(DemoChild& launcher, const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& errors) {
    // The child's ends, in[0] and out[1], become the launcher's stdin and stdout, and its stderr
    // goes to `errors`. O_CLOEXEC keeps the demo's own ends out of every other child it spawns.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    // The demo closes its copies of the child's ends, so each side sees end-of-file once the other
    // side's holders are gone.
    const bool started = launcher.Start(argv, env, cwd, errors, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    // These are kept even when the start failed, so Close still releases them.
    toClient_ = in[1];
    fromClient_ = out[0];
    return started;
  }
  ~ClientSession() { Close(); }
  // Ends the client: at the end of its input it releases its object and exits.
  void Close() {
    // Closing the write end is the client's signal to finish. The drain loop then blocks until
    // every process holding the other end of the pipe has exited or closed it.
    if (toClient_ >= 0) ::close(toClient_);
    toClient_ = -1;
    if (fromClient_ >= 0) {
      // Let it finish and print its last lines before the pipe goes.
      char sink[4096];
      while (::read(fromClient_, sink, sizeof sink) > 0) {
      }
      ::close(fromClient_);
    }
    fromClient_ = -1;
  }

  // Sends one line and returns the answer line that begins with `prefix`
  // (callback lines before it are kept); null JSON after `limit`.
  Json::Value Ask(const std::string& line, const std::string& prefix, seconds limit) {
    // Each ReadLine waits at most 200 ms, so the deadline and Ctrl-C are checked at least that
    // often. Lines that do not start with `prefix` are consumed while waiting.
    if (!WriteAll(toClient_, line + "\n")) return Json::Value();
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && !gStop) {
      std::string next;
      if (!ReadLine(&next, milliseconds(200))) continue;
      // rfind(prefix, 0) == 0 is a starts-with test, for example "{\"call\"" matches the answer to
      // a call.
      if (next.rfind(prefix, 0) == 0) return ParseJson(next);
    }
    return Json::Value();
  }
  Json::Value Call(const std::string& method, const std::string& args) {
    // `args` is spliced in raw, so callers pass JSON that is already quoted. For example,
    // Call("checkHost", "\"$callback\"") sends {"call":"checkHost","args":["$callback"]}.
    return Ask(R"({"call":")" + method + R"(","args":[)" + args + "]}", "{\"call\"", seconds(60));
  }
  Json::Value Wait(const std::string& callback, int ms) {
    // The demo allows 30 s beyond the client's own timeout: 30000 ms gives 60 s, and 0 ms gives 30
    // s.
    return Ask(R"({"wait":")" + callback + R"(","timeout_ms":)" + std::to_string(ms) + "}", "{\"wait\"",
               seconds(ms / 1000 + 30));
  }
  // The window's page: the value of `script` there.
  Json::Value Eval(const std::string& script) {
    // The script travels as a JSON string; the answer's "result" member is returned, and it is
    // null when no answer came within 60 s.
    return Ask(R"({"eval":)" + JsonText(script) + "}", "{\"eval\"", seconds(60))["result"];
  }
  // Asks `script` every 200 ms until it is true; false after `limit` or on Ctrl-C.
  bool WaitForPage(const std::string& script, seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && !gStop) {
      // "!!(...)" turns any value of the script into a boolean, so asBool gives the truth of
      // values that are not booleans.
      if (Eval("!!(" + script + ")").asBool()) return true;
      std::this_thread::sleep_for(milliseconds(200));
    }
    return false;
  }
  bool Snapshot(const std::string& path) {
    return Ask(R"({"snapshot":)" + JsonText(path) + "}", "{\"snapshot\"", seconds(60))["ok"].asBool();
  }
  // The window's end: it closes, and the runner ends with it.
  void CloseWindow() { Ask(R"({"close":true})", "{\"closed\"", seconds(10)); }

 private:
  // Returns a complete line already in buffer_ first. Otherwise it waits in select for up to
  // `limit`, appends one read of up to 64 KiB and looks again. It gives false on timeout, error or
  // end of the pipe, and a partial line stays buffered.
  bool ReadLine(std::string* line, milliseconds limit) {
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(fromClient_, &ready);
      // The limit goes into the microseconds field, for example 200 ms becomes 200000.
      timeval wait = {0, static_cast<suseconds_t>(limit.count() * 1000)};
      if (::select(fromClient_ + 1, &ready, nullptr, nullptr, &wait) <= 0) return false;
      char chunk[65536];
      const ssize_t got = ::read(fromClient_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // -1 while no pipe is open.
  int toClient_ = -1;
  int fromClient_ = -1;
  // Bytes already read from the client but not yet returned as lines.
  std::string buffer_;
};

// Owns every process, the namespace and the display of the demo. Run tells the steps in order, and
// StopEverything ends what was started whether or not the story got to its end.
class OfficeDemo {
 public:
  explicit OfficeDemo(const Options& options) : options_(options), root_(options.folder) {}

  int Run() {
    // Prepare wipes and recreates root_ before anything is started; Run gives 0 only when every
    // step of the story succeeded.
    Prepare();
    if (!StartDisplay()) {
      StopEverything();
      return 1;
    }
    const bool told = TellTheStory();
    if (told) {
      Say("\nThe office keeps running: the host serves terminals on TCP 8136 and UDP 8436, the client stays");
      Say("logged in. Logs: " + root_ + "/tmp/pelmo_logs/ (VantuService.*, pelmo.*). Press Ctrl-C to stop.");
      while (!gStop && host_.Running()) Pause(milliseconds(200));
      if (!gStop) Say("\nThe host ended by itself; see its log in " + root_ + "/tmp/pelmo_logs/.");
    }
    StopEverything();
    return told ? 0 : 1;
  }

 private:
  std::string HostData() const { return root_ + "/host-data"; }
  std::vector<std::string> Env(const std::string& home) const {
    // Built by ChildEnvironment from the shared tmp folder, the given home and the time scale; the
    // host and the cloud share host-home.
    return ChildEnvironment(root_ + "/tmp", home, options_.timeScale);
  }
  // The client's: the display its window goes to (the desktop's, or the
  // virtual one of --screenshots), none when it runs without a window.
  std::vector<std::string> ClientEnv() const {
    std::vector<std::string> env;
    // Inherited display variables are dropped first, so a client without a window never reaches a
    // display; they are added back below only when window_ is set.
    for (std::string& entry : Env(root_ + "/client-home")) {
      if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(std::move(entry));
    }
    if (!window_) return env;
    // An empty name means no virtual server was started, so the desktop's own variables pass
    // through, and XDG_RUNTIME_DIR goes with them.
    if (display_.name().empty()) {
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
      }
    } else {
      env.push_back("DISPLAY=" + display_.name());
    }
    return env;
  }

  // Whether the client shows its window: with --screenshots on a virtual X
  // server of the demo's own, else when the environment names a display.
  bool StartDisplay() {
    // --screenshots takes precedence over --headless; a failed virtual server makes Run stop
    // before the first step.
    if (!options_.screenshots.empty()) {
      std::string error;
      if (!display_.Start(1280, 860, &error)) return Fail("no virtual X server for the pictures: " + error);
      ::mkdir(options_.screenshots.c_str(), 0755);
      window_ = true;
    } else if (!options_.headless) {
      const char* x = std::getenv("DISPLAY");
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      window_ = (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
    }
    return true;
  }
  // A picture of the window for the README, when asked for.
  void Picture(const std::string& name) {
    if (options_.screenshots.empty()) return;
    const std::string path = options_.screenshots + "/" + name + ".png";
    if (client_.Snapshot(path)) Detail("Picture: " + path);
  }
  // Lets a person see a step before the next one starts.
  void Linger() {
    // Pauses only for a window on a real desktop; headless runs and picture runs go straight on.
    if (window_ && options_.screenshots.empty()) Pause(seconds(2));
  }
  void FillAndSubmit(const std::string& user, const std::string& password) {
    // The values are quoted with JsonText, so quotes in a password cannot break the script.
    // Clearing the message makes a later wait on the message see only the new verdict.
    client_.Eval("document.getElementById('user').value = " + JsonText(user) +
                 "; document.getElementById('password').value = " + JsonText(password) +
                 "; document.getElementById('message').textContent = ''; return true;");
    Linger();
    client_.Eval("document.getElementById('login').click(); return true;");
  }
  std::vector<std::string> InClientPlace(std::vector<std::string> argv) const {
    // For example, {"ip", "netns", "exec", "vantu-demo-1234", ".../Launcher"} runs the launcher,
    // and all it starts, inside the namespace.
    if (!network_.namespaced()) return argv;
    argv.insert(argv.begin(), {"ip", "netns", "exec", network_.Name()});
    return argv;
  }

  void Prepare() {
    std::error_code ignored;
    // The previous run's folder is deleted completely and errors are ignored; the "" entry
    // recreates root_ itself before its subfolders, each with mode 0700.
    std::filesystem::remove_all(root_, ignored);
    for (const char* sub : {"", "/tmp", "/cloud", "/host-data", "/host-home", "/client-home"}) {
      ::mkdir((root_ + sub).c_str(), 0700);
    }
  }

  // Always returns false, so each step can end with return Fail(...).
  bool Fail(const std::string& what) {
    Say("\n!! " + what);
    Say("   Logs: " + root_ + "/tmp/pelmo_logs/, the cloud's journal " + root_ + "/cloud/journal.jsonl.");
    return false;
  }

  bool TellTheStory() {
    // && stops at the first failing step; later steps rely on what earlier ones set up, such as
    // the cloud's port and the host's log.
    return StartNetwork() && StartCloud() && StartHost() && StartClient() && OnlineLogin() && DownloadPass() &&
           CloudGoesDown() && OfflineLogin();
  }

  bool StartNetwork() {
    Step(1, "The office network");
    if (network_.namespaced()) {
      Detail("The client runs in the network namespace " + network_.Name() + ", joined to this machine by a veth");
      Detail("link (host 10.213.77.1, client 10.213.77.2): its search for the host is a real LAN broadcast,");
      Detail("and nothing reaches this machine's own adapters.");
    } else {
      Detail("Network namespaces cannot be made here (" + network_.reason() + "): client and host share the");
      Detail("loopback, and the client's search for the host probes 127.0.0.1 (setting ProbeAddresses).");
    }
    return true;
  }

  bool StartCloud() {
    Step(2, "The cloud: a stand-in with a sample company");
    Json::Value fixture = ReadFixtureWithPages(options_.program + "/cloud-fixture.json", kPages, options_.rows);
    if (fixture.isNull()) return Fail("cannot read " + options_.program + "/cloud-fixture.json");
    // The office's host list fills as the host registers; the sample's
    // addresses of another office are left out.
    fixture["hosts"] = Json::Value(Json::arrayValue);
    WriteFileText(root_ + "/cloud/fixture.json", Json::writeString(Json::StreamWriterBuilder(), fixture));
    cloudStart_ = Clock::now();
    // Port 0 lets the cloud choose its port, which CloudPort then learns from its output. The bind
    // address is one the client can reach from inside the namespace.
    cloud_.Start({options_.program + "/VantuCloud", "--port", "0", "--bind", network_.HostAddress(), "--fixture",
                  root_ + "/cloud/fixture.json", "--journal", root_ + "/cloud/journal.jsonl"},
                 Env(root_ + "/host-home"), root_ + "/cloud", root_ + "/cloud/output.txt");
    // Waits until the port appears in the output or the cloud exits; the check that follows tells
    // these two cases apart.
    if (!WaitWithProgress([&] { return CloudPort() > 0 || !cloud_.Running(); }, seconds(30), "starting")) {
      return Fail("the stand-in cloud did not start; see " + root_ + "/cloud/output.txt");
    }
    if (CloudPort() == 0) return Fail("the stand-in cloud ended; see " + root_ + "/cloud/output.txt");
    const int users = static_cast<int>(fixture["users"].size());
    Detail("Company 1001 (key DEMO-KEY), " + std::to_string(users) + " users; every user's four lists (houses and");
    Detail("customers, to rent and to sell) hold " + std::to_string(kPages) + " pages of " +
           std::to_string(options_.rows) + " rows.");
    Detail("Listening on " + network_.HostAddress() + ":" + std::to_string(CloudPort()) +
           "; every request is journaled in " + root_ + "/cloud/journal.jsonl");
    return true;
  }

  // Reads the output file again on every call; 0 until "PORT " appears. For example, "PORT
  // 41235\n" gives 41235, because atoi stops at the newline.
  int CloudPort() const {
    const std::string output = ReadFileText(root_ + "/cloud/output.txt");
    const size_t at = output.find("PORT ");
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 5);
  }

  // Keeps the journal lines whose command and operation, joined, start with `prefix`, for example
  // "HostMachine." for every host call; they stay in file order.
  std::vector<Json::Value> Journal(const std::string& prefix) const {
    std::vector<Json::Value> found;
    for (const Json::Value& line : ReadJsonLines(root_ + "/cloud/journal.jsonl")) {
      const std::string name = line["command"].asString() + line["operation"].asString();
      if (name.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

  bool StartHost() {
    Step(3, "The host: VantuService registers with the cloud and serves the office");
    std::string error;
    const std::string program = root_ + "/host-program";
    if (!CopyProgramFiles(program, {"VantuService", "data/CmdJson.xml", "data/CmdId.idx"}, &error) ||
        !WriteCloudSettings(program, CloudPort(), "DEMO-KEY")) {
      return Fail("cannot lay out the host's program folder: " + error);
    }
    // The cloud's address, as the host reaches it.
    std::string config = ReadFileText(program + "/config/config.cfg");
    config.replace(config.find("127.0.0.1"), 9, network_.HostAddress());
    WriteFileText(program + "/config/config.cfg", config);
    hostStart_ = Clock::now();
    host_.Start({program + "/VantuService"}, Env(root_ + "/host-home"), HostData(), root_ + "/tmp/host-output.txt");
    // Waits for "$ Server Start OK" in the log or for the host to exit; the Running check that
    // follows tells them apart.
    const bool serving = WaitWithProgress(
        [&] { return HostLog().find("$ Server Start OK") != std::string::npos || !host_.Running(); }, seconds(60),
        "registering");
    if (!serving || !host_.Running()) return Fail("the host did not start serving; see its log");
    const std::vector<Json::Value> registration = Journal("HostMachine.");
    std::string identity;
    // The last call carrying s_HostIdentity wins, and the value runs from just after the
    // 16-character tag to the next '<'. For example, "<s_HostIdentity>ABC</s_HostIdentity>" gives
    // "ABC".
    for (const Json::Value& call : registration) {
      const std::string input = call["input"].asString();
      const size_t at = input.find("<s_HostIdentity>");
      if (at != std::string::npos) identity = input.substr(at + 16, input.find('<', at + 16) - at - 16);
    }
    hostIdentity_ = identity;
    Detail("Registered in " + Fixed(Since(hostStart_), 1) + " s as host " + (identity.empty() ? "?" : identity) +
           " (" + std::to_string(registration.size()) + " host calls to the cloud).");
    // The demo's figure scales with the time scale, for example a scale of 0.1 gives 1.0 s.
    Detail("Serving terminals on TCP 8136 and discovery on UDP 8436; the first download pass is due " +
           Fixed(10 * options_.timeScale, 1) + " s after the start.");
    // The office's host list: this host, at the address the client reaches.
    Json::Value entry;
    // Merged into the cloud's host list through its control door, so the client's host check finds
    // this host at an address it can reach; the answer is not checked.
    entry["s_HostIdentity"] = identity;
    entry["i_VerifyFlag"] = "1";
    entry["s_HostIP"] = network_.HostAddress();
    entry["s_HostPort"] = "8136";
    entry["s_Dept"] = "Demo office";
    Json::Value control;
    control["merge"]["hosts"].append(entry);
    ControlCloud(network_.HostAddress(), CloudPort(), Json::writeString(Json::StreamWriterBuilder(), control));
    return true;
  }

  std::string HostLog() const { return ReadLargestMatching(root_ + "/tmp/pelmo_logs", "VantuService"); }

  // Keeps the longest content among the files in `folder` whose names start with `prefix`. A
  // missing folder gives "", because the error_code overload does not throw.
  static std::string ReadLargestMatching(const std::string& folder, const std::string& prefix) {
    std::string text;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
      std::string content = ReadFileText(entry.path().string());
      if (content.size() > text.size()) text.swap(content);
    }
    return text;
  }

  bool StartClient() {
    Step(4, "The client: Launcher starts pelmorunner in a free profile");
    std::string error;
    const std::string program = root_ + "/client-program";
    std::vector<std::string> settings;
    if (!network_.namespaced()) settings.push_back("\"ProbeAddresses\": \"127.0.0.1\"");
    if (!CopyProgramFiles(program,
                          {"Launcher", "pelmorunner", "libvanturuntime.so", "components/libvantudata.so",
                           "data/CmdJson.xml", "data/CmdId.idx", "ui/offline.html", "ui/offline.js", "ui/vantu.css"},
                          &error) ||
        !WriteCloudSettings(program, CloudPort(), "DEMO-KEY", settings)) {
      return Fail("cannot lay out the client's program folder: " + error);
    }
    std::string config = ReadFileText(program + "/config/config.cfg");
    config.replace(config.find("127.0.0.1"), 9, network_.HostAddress());
    WriteFileText(program + "/config/config.cfg", config);
    // The launcher gets the session's pipes as stdin and stdout, and its stderr goes to
    // client-errors.txt.
    if (!client_.Open(launcher_, InClientPlace({program + "/Launcher"}), ClientEnv(), program,
                      root_ + "/tmp/client-errors.txt")) {
      return Fail("cannot start the launcher");
    }
    // The launcher must exit by itself with status 0 within 30 s; -1 means it is still running or
    // a signal ended it.
    const int launched = launcher_.Wait(seconds(30));
    if (launched != 0) return Fail("the launcher ended with " + std::to_string(launched));
    // The first call also tests whether the client answers at all: it is null only when no answer
    // came within 60 s.
    const Json::Value id = client_.Call("getCompanyId", "");
    if (id.isNull()) return Fail("the client does not answer; see " + root_ + "/tmp/client-errors.txt");
    Detail("The launcher found no profiles yet and started the runtime, which made the profile \"default\"");
    Detail("in " + root_ + "/client-home/.config/Vantu/pelmo/. The component loaded company ID " +
           id["result"].asString() + " from the cloud.");
    if (window_) {
      if (!client_.WaitForPage("location.pathname === '/login.html' && typeof vantu === 'object' && "
                               "document.readyState === 'complete'",
                               seconds(60))) {
        return Fail("the window did not show the cloud's login page");
      }
      Detail("The client's window shows the cloud's login page.");
    } else {
      Detail("No display here: the client runs without a window, driven line by line.");
    }
    return true;
  }

  bool OnlineLogin() {
    Step(5, std::string("Online login as ") + kUser + ": find the office's host and hand it the account");
    if (window_) return OnlineLoginInTheWindow();
    const auto start = Clock::now();
    // The headless path drives the component directly: it sets the account, starts the host check
    // with "$callback", and waits up to 30 s for onHostCheckResult, whose first argument is the
    // host's identity.
    client_.Call("setLoginAccount", std::string("\"") + kUser + "\",\"" + kPassword + "\",\"" + kLoginId + "\"");
    client_.Call("checkHost", "\"$callback\"");
    const Json::Value found = client_.Wait("onHostCheckResult", 30000);
    const std::string identity = found["args"][0].asString();
    if (!found["ok"].asBool() || identity.empty()) return Fail("the client found no host");
    const Json::Value connected = client_.Wait("onHostConnected", 5000);
    if (!connected["ok"].asBool()) return Fail("the client did not hand the account over");
    Detail("The cloud's host list named host " + identity + "; the client connected, identified itself and");
    Detail("handed over the account of " + std::string(kUser) + " (login ID " + kLoginId + ") in " +
           Fixed(Since(start), 2) + " s. A heartbeat now watches the host.");
    // Passes already begun are counted here; DownloadPass then waits for more ends than this
    // count.
    passesBeforeAccount_ = Occurrences(HostLog(), "Offline download start");
    return true;
  }

  // The login page logs in through the cloud, hands the account to the
  // component and checks the host; the main page then shows the host's state
  // and the user's lists, read live from the cloud.
  bool OnlineLoginInTheWindow() {
    const auto start = Clock::now();
    FillAndSubmit(kUser, kPassword);
    Picture("1-login");
    if (!client_.WaitForPage("location.pathname === '/main.html' && "
                             "document.getElementById('host').dataset.state === 'connected' && "
                             "document.querySelectorAll('#rows tr').length > 0",
                             seconds(60))) {
      return Fail("the main page did not show a connected host");
    }
    Detail("The login page checked " + std::string(kUser) + "'s password with the cloud, gave the account to the");
    Detail("component and found the host; the main page shows it connected (" + Fixed(Since(start), 2) + " s)");
    Detail("and the user's lists read live from the cloud. A heartbeat now watches the host.");
    Picture("2-main");
    Linger();
    // Counted after the main page shows a connected host, the same count as in the path without a
    // window.
    passesBeforeAccount_ = Occurrences(HostLog(), "Offline download start");
    return true;
  }

  bool DownloadPass() {
    Step(6, "The host's download pass fetches the account's offline data");
    // A pass that began before the account arrived does not fetch it: wait
    // for one that began later (the next one, when the first came too early).
    const long period = std::lround(600 * options_.timeScale);
    if (passesBeforeAccount_ > 0) {
      Detail("The first pass ran before the account arrived; the next is due within " + std::to_string(period) +
             " s.");
    }
    // For example, with one pass begun before the account, this waits for the second "Offline
    // download end"; the limit is 300 s plus one period.
    const bool ended = WaitWithProgress(
        [&] { return Occurrences(HostLog(), "Offline download end") > passesBeforeAccount_; },
        seconds(300 + period), "downloading");
    if (!ended) return Fail("the download pass did not end");
    // Per list: the pages the host fetched and the time from its first to
    // its last page, from the cloud's journal.
    static const struct {
      ListOperation operation;
      const char* table;
      const char* title;
    } kLists[] = {{ListOperation::kRentHouses, "PELMO_RentHouse", "houses to rent"},
                  {ListOperation::kSaleHouses, "PELMO_SaleHouse", "houses for sale"},
                  {ListOperation::kRentCustomers, "PELMO_RentCustomer", "customers who rent"},
                  {ListOperation::kSaleCustomers, "PELMO_SaleCustomer", "customers who buy"}};
    const std::string hostDatabase = HostData() + "/pelmo_offline.db";
    const bool here = std::filesystem::exists(hostDatabase);
    // Row counts are shown only when the database sits in the host's data folder; otherwise the
    // map stays empty.
    const std::map<std::string, long> stored = here ? TableRows(hostDatabase) : std::map<std::string, long>();
    double first = -1, last = 0;
    for (const auto& list : kLists) {
      // One journal entry per page the host fetched; the receivedMs values of the first and last
      // entries give that list's span.
      const std::vector<Json::Value> pages = Journal(ListOperationName(list.operation));
      if (pages.empty()) continue;
      const double from = pages.front()["receivedMs"].asDouble();
      const double to = pages.back()["receivedMs"].asDouble();
      // -1 marks that no list has been seen yet; first and last together span every list's calls.
      if (first < 0 || from < first) first = from;
      if (to > last) last = to;
      const auto rows = stored.find(list.table);
      Detail(std::string(list.title) + ": " + std::to_string(pages.size()) + " calls" +
             (rows != stored.end() ? ", " + std::to_string(rows->second) + " rows stored" : std::string()) +
             ", fetched over " + Fixed((to - from) / 1000, 2) + " s");
    }
    Detail("The pass took " + Fixed((last - first) / 1000, 2) + " s of cloud calls; the host keeps the rows in");
    Detail((here ? hostDatabase : std::string("the console user's ~/.local/share/pelmo/pelmo_offline.db")) +
           " and fetches them again every ten minutes.");
    return true;
  }

  bool CloudGoesDown() {
    Step(7, "The cloud goes down");
    // Only the cloud is stopped, with 10 s of grace; the host and the client keep running.
    cloud_.Stop(seconds(10));
    Detail("The stand-in cloud is stopped: from now on no online login is possible.");
    if (window_) {
      // Navigates to the login URL; with the cloud down, the page is expected to fall back to the
      // program's own vantu: offline page.
      client_.Eval("vantu.call('getLoginUrl').then((answer) => { location.href = answer.result; }); return true;");
      if (!client_.WaitForPage("location.protocol === 'vantu:' && typeof vantu === 'object' && "
                               "!document.getElementById('cloud-status').hidden",
                               seconds(60))) {
        return Fail("the window did not fall back to the offline page");
      }
      Detail("The window cannot load the cloud's login page and shows the program's offline page instead.");
      Picture("3-offline");
    }
    return true;
  }

  bool OfflineLogin() {
    Step(8, std::string("Offline login as ") + kUser + ": find the host by broadcast, be verified, get the data");
    // With a window, the login happens on the page and the headless path below is skipped.
    if (window_ && !OfflineLoginInTheWindow()) return false;
    if (window_) return true;
    const auto start = Clock::now();
    // The offline login passes an empty login ID.
    client_.Call("setLoginAccount", std::string("\"") + kUser + "\",\"" + kPassword + "\",\"\"");
    client_.Call("checkOfflineHost", "\"$callback\"");
    const Json::Value result = client_.Wait("onHostCheckResult", 30000);
    const double took = Since(start);
    if (!result["ok"].asBool()) {
      // A timeout of 0 asks for a failure callback that should already be there; Ask still allows
      // 30 s.
      const Json::Value failed = client_.Wait("onOfflineLoginFailed", 0);
      return Fail("the offline login failed: " + failed["args"][0].asString());
    }
    const std::string database = ProfileFolder() + "/pelmo_offline.db";
    // If stat fails, st_size stays 0 and the size reads "0 KB".
    struct stat info {};
    ::stat(database.c_str(), &info);
    Detail("The host answered the broadcast, verified " + std::string(kUser) + "'s password and handed over the");
    Detail("offline data: " + Fixed(static_cast<double>(info.st_size) / 1024, 0) + " KB in " + Fixed(took, 2) +
           " s, now in " + database);
    Detail("");
    Detail("What the offline database holds:");
    for (const auto& table : TableRows(database)) {
      char line[96];
      // The name is padded to 24 columns and the count to 8, within a 96-byte line.
      std::snprintf(line, sizeof line, "  %-24s %8ld rows", table.first.c_str(), table.second);
      Detail(line);
    }
    return true;
  }

  // A wrong password first (the host's verdict on the page), then the right
  // one: the offline browser shows the user's rows from the database the host
  // handed over.
  bool OfflineLoginInTheWindow() {
    // FillAndSubmit cleared the message, so any text in it now is the host's verdict; the login
    // button being enabled again marks the attempt as finished.
    FillAndSubmit(kUser, "not-the-password");
    if (!client_.WaitForPage("document.getElementById('message').textContent !== '' && "
                             "!document.getElementById('login').disabled",
                             seconds(60))) {
      return Fail("the offline page gave no verdict");
    }
    Detail("A wrong password: the host says \"" + client_.Eval("document.getElementById('message').textContent").asString() +
           "\".");
    Picture("4-offline-wrong-password");
    Linger();
    const auto start = Clock::now();
    FillAndSubmit(kUser, kPassword);
    if (!client_.WaitForPage("!document.getElementById('browser-view').hidden && "
                             "document.querySelectorAll('#rows tr').length > 0",
                             seconds(60))) {
      return Fail("the offline login failed: " + client_.Eval("document.getElementById('message').textContent").asString());
    }
    const double took = Since(start);
    const std::string database = ProfileFolder() + "/pelmo_offline.db";
    struct stat info {};
    ::stat(database.c_str(), &info);
    Detail("The host answered the broadcast, verified " + std::string(kUser) + "'s password and handed over the");
    Detail("offline data: " + Fixed(static_cast<double>(info.st_size) / 1024, 0) + " KB in " + Fixed(took, 2) +
           " s, now in " + database + ".");
    Detail("The offline browser shows it: " +
           client_.Eval("Array.from(document.querySelectorAll('#lists button')).map((b) => b.textContent).join(', ')")
               .asString());
    Picture("5-offline-rows");
    Linger();
    // Dispatching an input event makes the page's listener run as if the term were typed. The
    // waits that follow only pace the picture, and the step succeeds either way.
    client_.Eval("const box = document.getElementById('search'); box.value = '阳光花园'; "
                 "box.dispatchEvent(new Event('input')); return true;");
    client_.WaitForPage("document.getElementById('total').textContent.startsWith('找到')", seconds(30));
    client_.Eval("document.querySelector('#rows tr').click(); return true;");
    client_.WaitForPage("!document.getElementById('details').hidden", seconds(30));
    Detail("A search (" + client_.Eval("document.getElementById('total').textContent").asString() +
           ") and one row's details.");
    Picture("6-offline-details");
    return true;
  }

  // Takes the first "Path=" entry of profiles.ini up to the end of its line, for example
  // "Path=abc.default\n" gives base + "abc.default"; without one, the base folder is used.
  std::string ProfileFolder() const {
    const std::string base = root_ + "/client-home/.config/Vantu/pelmo/";
    const std::string list = ReadFileText(base + "profiles.ini");
    const size_t at = list.find("Path=");
    if (at == std::string::npos) return base;
    return base + list.substr(at + 5, list.find('\n', at) - at - 5);
  }

  void StopEverything() {
    Say("\nStopping the office:");
    // The client ends first, then the host, the cloud, the launcher and the display. The namespace
    // itself is removed later by network_'s destructor, after this message.
    if (window_) client_.CloseWindow();
    client_.Close();
    Detail("client ended");
    const bool hostStopped = host_.Stop(seconds(20));
    Detail(hostStopped ? "host stopped (SIGTERM)" : "host killed after 20 s");
    cloud_.Stop(seconds(10));
    launcher_.Stop(seconds(1));
    display_.Stop();
    Detail(network_.namespaced() ? "namespace " + network_.Name() + " removed" : "nothing else to remove");
    Say("Done. The demo's folder " + root_ + " keeps the logs and data of this run.");
  }

  const Options options_;
  const std::string root_;
  // Members are destroyed in reverse order, so the children and the display are gone before
  // network_ removes the namespace they ran in.
  DemoNetwork network_;
  VirtualDisplay display_;
  bool window_ = false;
  DemoChild cloud_;
  DemoChild host_;
  DemoChild launcher_;
  ClientSession client_;
  Clock::time_point cloudStart_;
  Clock::time_point hostStart_;
  std::string hostIdentity_;
  long passesBeforeAccount_ = 0;  // download passes begun before the account reached the host
};

}  // namespace
}  // namespace vantu

// Every flag except --headless takes the next argument. A value flag with nothing after it ends
// parsing, an unknown flag skips one argument, and atof or atoi give 0 for text that is not a
// number.
int main(int argc, char** argv) {
  vantu::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--headless") {
      options.headless = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--folder") options.folder = argv[i + 1];
    if (flag == "--time-scale") options.timeScale = std::atof(argv[i + 1]);
    if (flag == "--rows") options.rows = std::atoi(argv[i + 1]);
    // Made absolute against the demo's current directory when the flags are parsed.
    if (flag == "--screenshots") options.screenshots = std::filesystem::absolute(argv[i + 1]).string();
    ++i;
  }
  if (options.folder.empty()) options.folder = options.program + "/../demo-office";
  // weakly_canonical resolves "..", even for a folder that does not exist yet; for example,
  // program/../demo-office becomes a sibling of the program folder.
  options.folder = std::filesystem::weakly_canonical(options.folder).string();
  struct sigaction action {};
  action.sa_handler = vantu::OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Ignoring SIGPIPE makes a write to a closed pipe or socket fail with an error instead of ending
  // the demo.
  signal(SIGPIPE, SIG_IGN);
  return vantu::OfficeDemo(options).Run();
}
