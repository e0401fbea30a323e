// End-to-end tests: the real VantuService and the stand-in cloud on loopback,
// with the service's timetable scaled down. They use the system's fixed ports
// (TCP 8136, UDP 8436) and never run beside other tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "discovery/BroadcastClient.h"
#include "protocol/Packet.h"
#include "testing/TerminalClient.h"
#include "testing/TestFolder.h"
#include "testing/TestNetnsPair.h"
#include "tests/host/HostProcess.h"
#include "text/CodePage.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint16_t kHostPort = kTerminalTcpPort;
constexpr uint16_t kDiscoveryPort = kDiscoveryUdpPort;
constexpr double kFastTime = 0.01;  // 10 s first pass -> 0.1 s, 600 s period -> 6 s

// Seven pages of two rows for every list: the rows of page 7 must never be stored.
Json::Value SampleFixture() {
  return ReadSampleFixtureWithPages(7, 2);
}

// Identifies `terminal` as every terminal does first thing after it connects
// (a connection that does not identify is soon closed); true on the host's
// welcome.
bool Identify(TerminalClient& terminal) {
  AuthorizePacket hello(kClientTag);
  if (!terminal.Send(hello)) return false;
  std::unique_ptr<Packet> answer = terminal.Receive();
  return answer && answer->type == kAuthorizePacket && static_cast<AuthorizePacket*>(answer.get())->tag == kHostTag;
}

class VantuServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TcpPortOpen(kHostPort)) << "port 8136 is in use by another program";
  }

  void StartCloud(const Json::Value& fixture = SampleFixture()) {
    std::string error;
    ASSERT_TRUE(cloud_.Start(fixture, &error)) << error;
  }

  void StartHost(int cloudPort, double scale = kFastTime, const char* status = nullptr) {
    std::string error;
    ASSERT_TRUE(host_.Prepare(cloudPort, "DEMO-KEY", &error)) << error;
    if (status != nullptr) host_.WriteStatus(std::string(status) == "true");
    ASSERT_TRUE(host_.Start(scale, &error)) << error;
  }

  void TearDown() override {
    EXPECT_TRUE(host_.Stop(seconds(20))) << "the host did not stop on SIGTERM";
    if (HasFailure()) std::cerr << "---- host log ----\n" << host_.Log() << "\n----\n";
  }

  // Journal entries of a deciphered command.
  std::vector<Json::Value> Commands(const std::string& name) {
    std::vector<Json::Value> found;
    for (const Json::Value& line : cloud_.Journal()) {
      if (line["command"].asString() == name || line["operation"].asString() == name) found.push_back(line);
    }
    return found;
  }

  // Accounts that have rent houses in the host's database (-1: unreadable).
  int AccountsWithRentHouses() {
    sqlite3* handle = nullptr;
    int count = -1;
    if (sqlite3_open_v2(host_.DatabasePath().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(handle, 5000);
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(handle, "SELECT count(DISTINCT i_UserID) FROM PELMO_RentHouse", -1, &stmt, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        count = sqlite3_column_int(stmt, 0);
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return count;
  }

  CloudProcess cloud_;
  HostProcess host_;
};

TEST_F(VantuServiceTest, UnreachableCloudWithoutStatusKeepsThePortClosed) {
  StartHost(ClosedLoopbackPort());
  ASSERT_TRUE(host_.WaitForLog("First host test failure, create reconnect timer", seconds(20)));
  // Several reconnect periods (scaled) later the port is still closed.
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_FALSE(TcpPortOpen(kHostPort));
  EXPECT_TRUE(host_.Running());
}

TEST_F(VantuServiceTest, UnreachableCloudWithStatusTrueServesAtOnce) {
  StartHost(ClosedLoopbackPort(), kFastTime, "true");
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  // The files the host keeps are for their owner only.
  struct stat info {};
  ASSERT_EQ(::stat(host_.DatabasePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kHostPort));
  AuthorizePacket hello(kClientTag);
  ASSERT_TRUE(terminal.Send(hello));
  auto answer = terminal.Receive();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(static_cast<AuthorizePacket*>(answer.get())->tag, kHostTag);
}

TEST_F(VantuServiceTest, FailedCheckStopsTheServerAndStartsTheLadder) {
  StartCloud();
  // 0.002: the 60 s check runs every 120 ms, the ladder's 20 s .. 120 s in 40 .. 240 ms.
  const double scale = 0.002;
  StartHost(cloud_.port(), scale);
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));

  Json::Value change;
  Json::Value rule;
  rule["command"] = "HostMachine.CheckExists";
  rule["action"] = "error";
  rule["message"] = "host removed";
  change["addRules"].append(rule);
  ASSERT_TRUE(cloud_.Control(change));
  ASSERT_TRUE(WaitUntil([] { return !TcpPortOpen(kHostPort); }, seconds(20))) << "the server kept running";
  ASSERT_TRUE(host_.WaitForLog("reconnect after: 240\n", seconds(30)));

  // The ladder: 20000, 25000, ... 120000 ms, then 120000 for good (logged as armed, scaled).
  std::regex interval("Reconnect failure, reconnect after: ([0-9]+)");
  std::string log = host_.Log();
  std::vector<int> periods;
  for (std::sregex_iterator it(log.begin(), log.end(), interval), end; it != end; ++it) {
    periods.push_back(std::stoi((*it)[1]));
  }
  ASSERT_GE(periods.size(), 21u);
  for (size_t i = 0; i < periods.size(); ++i) {
    int nominal = std::min(20000 + 5000 * static_cast<int>(i), 120000);
    EXPECT_EQ(periods[i], static_cast<int>(nominal * scale)) << "failure " << i + 1;
  }
  std::ifstream status(host_.DataFolder() + "service.json");
  std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("false"), std::string::npos) << text;
  EXPECT_FALSE(TcpPortOpen(kHostPort));
}

// Without a console user the working directory is the data folder: links a
// local user left there in the place of the host's files must not make the
// root service change what they point to.
TEST_F(VantuServiceTest, LinksInTheDataFolderNeverReachTheirTargets) {
  TestFolder system("system");
  ASSERT_FALSE(system.path().empty());
  struct Bait {
    std::string name;     // in the data folder
    std::string target;   // root's file
    std::string content;  // empty: SQLite would make a database of it
  } baits[] = {{"service.json", system.path() + "/status", "root's own\n"},
               {"pelmo_offline.db", system.path() + "/database", ""}};
  for (const Bait& bait : baits) {
    std::ofstream(bait.target) << bait.content;
    ASSERT_EQ(::chmod(bait.target.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(bait.target.c_str(), (host_.DataFolder() + bait.name).c_str()), 0);
  }
  StartCloud();
  StartHost(cloud_.port());
  // Registered (service.json written) and a download pass over.
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  ASSERT_TRUE(host_.WaitForLog("Offline download end", seconds(20)));
  ASSERT_TRUE(host_.Stop(seconds(20)));

  for (const Bait& bait : baits) {
    struct stat info {};
    ASSERT_EQ(::stat(bait.target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << bait.name;
    EXPECT_EQ(info.st_uid, ::geteuid()) << bait.name;
    std::ifstream in(bait.target, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(content == bait.content) << bait.name << ": its target now holds " << content.size() << " bytes";
  }
  // The status file took the link's place; the database link was refused.
  struct stat status {};
  ASSERT_EQ(::lstat((host_.DataFolder() + "service.json").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  struct stat database {};
  ASSERT_EQ(::lstat(host_.DatabasePath().c_str(), &database), 0);
  EXPECT_TRUE(S_ISLNK(database.st_mode));
}

TEST_F(VantuServiceTest, ALogFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  const std::string logs = host_.TmpFolder() + "pelmo_logs";
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(logs.c_str(), 4321, 4321), 0);
  StartHost(ClosedLoopbackPort());
  // The service runs on, logging to standard error.
  ASSERT_TRUE(host_.WaitForLog("First host test failure", seconds(20)));
  EXPECT_NE(host_.Log().find("VantuService: log folder " + logs +
                             "/ refused (owned by uid 4321); logging to standard error only\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(logs));
}

TEST_F(VantuServiceTest, BusyPortFallsBackToASystemChosenPort) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // earlier tests' connections may linger
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kHostPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(host_.WaitForLog("$ Server Start OK", seconds(20)));
  std::smatch match;
  std::string log = host_.Log();
  ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(\$ Server Start OK --> \(0\.0\.0\.0 : ([0-9]+)\))")));
  int port = std::stoi(match[1]);
  EXPECT_NE(port, kHostPort);

  // The cloud learns the new port, and discovery announces it.
  bool registered = false;
  for (const Json::Value& edit : Commands("HostMachine.Edit")) {
    registered |= edit["input"].asString().find("<s_HostPort>" + std::to_string(port) + "</s_HostPort>") !=
                  std::string::npos;
  }
  EXPECT_TRUE(registered);
  EXPECT_EQ(UdpExchange(kDiscoveryPort, std::string("VANTUCLIENT\0", 12), 2000),
            std::string("VANTUHOST:") + std::to_string(port) + std::string(1, '\0'));
  ::close(blocker);
}

TEST_F(VantuServiceTest, TerminalExchange) {
  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kHostPort));
  ASSERT_TRUE(Identify(terminal));

  // A wrong tag is refused and the connection stays open.
  AuthorizePacket wrong("VANTUCLIENTX");
  ASSERT_TRUE(terminal.Send(wrong));
  auto refused = terminal.Receive();
  ASSERT_NE(refused, nullptr);
  ASSERT_EQ(refused->type, kReceiptPacket);
  EXPECT_EQ(static_cast<ReceiptPacket*>(refused.get())->requestType, kReceiptForIdentification);
  EXPECT_EQ(static_cast<ReceiptPacket*>(refused.get())->result, kResultIdentificationRejected);

  // A frame split byte by byte is answered once, on its last byte.
  AuthorizePacket hello(kClientTag);
  std::vector<uint8_t> bytes = FrameBytes(hello);
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    ASSERT_TRUE(terminal.SendBytes({bytes[i]}));
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(terminal.Receive(100), nullptr) << "answered before the last byte";
  ASSERT_TRUE(terminal.SendBytes({bytes.back()}));
  auto welcome = terminal.Receive();
  ASSERT_NE(welcome, nullptr);
  EXPECT_EQ(static_cast<AuthorizePacket*>(welcome.get())->tag, kHostTag);

  // Nothing is handed out before a verification succeeded.
  CommandPacket sendDatabase(CommandPacket::kSendDatabase);
  ASSERT_TRUE(terminal.Send(sendDatabase));
  auto denied = terminal.Receive();
  ASSERT_NE(denied, nullptr);
  ASSERT_EQ(denied->type, kReceiptPacket);
  EXPECT_EQ(static_cast<ReceiptPacket*>(denied.get())->result, kResultNoSpecificAnswer);

  // Account save, then the verification codes.
  const std::string user = Utf8ToGbk("张伟");
  AccountPacket save(user, "s3cret'\"", "2001", false);
  ASSERT_TRUE(terminal.Send(save));
  auto saved = terminal.Receive();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(static_cast<ReceiptPacket*>(saved.get())->requestType, kReceiptForOther);
  EXPECT_EQ(static_cast<ReceiptPacket*>(saved.get())->result, kResultNoSpecificAnswer);

  auto unknown = terminal.Verify("nobody", "x");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->result, kResultNoSuchAccount);
  auto wrongPassword = terminal.Verify(user, "guess");
  ASSERT_NE(wrongPassword, nullptr);
  EXPECT_EQ(wrongPassword->result, kResultWrongPassword);
  // A failed verification leaves the connection without a right to data.
  ASSERT_TRUE(terminal.Send(sendDatabase));
  auto stillDenied = terminal.Receive();
  ASSERT_NE(stillDenied, nullptr);
  EXPECT_EQ(stillDenied->type, kReceiptPacket);

  // Right password: 6 until a download pass has fetched the account's data, then 1.
  auto first = terminal.Verify(user, "s3cret'\"");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->requestType, kReceiptForVerification);
  EXPECT_EQ(first->result, kResultNoOfflineData) << "the account's data cannot be there before the next pass, 6 s away";
  ASSERT_TRUE(WaitUntil([&] {
    auto receipt = terminal.Verify(user, "s3cret'\"");
    return receipt && receipt->result == kResultVerified;
  }, seconds(30)));

  // Two frames in one segment are both answered.
  std::vector<uint8_t> both = FrameBytes(hello);
  CommandPacket other(2);
  std::vector<uint8_t> second = FrameBytes(other);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(terminal.SendBytes(both));
  auto a = terminal.Receive();
  auto b = terminal.Receive();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->type, kAuthorizePacket);
  EXPECT_EQ(b->type, kReceiptPacket);

  // A frame of a type without a class is consumed, unanswered; the connection goes on.
  ASSERT_TRUE(terminal.SendBytes({0, 0, 0, 7, 0, 9, 1}));
  EXPECT_EQ(terminal.Receive(200), nullptr);

  // The hand-out: a database holding this account only, without its password.
  ASSERT_TRUE(terminal.Send(sendDatabase));
  auto file = terminal.Receive(20000);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->type, kSqliteFilePacket);
  auto* database = static_cast<SqliteFilePacket*>(file.get());
  std::string copy = host_.DataFolder() + "terminal-copy.db";
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(database->fileData.Data()),
                                              static_cast<std::streamsize>(database->fileData.Size()));
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    return value;
  };
  EXPECT_EQ(scalar("SELECT count(*) FROM PELMO_User"), "1");
  EXPECT_EQ(scalar("SELECT coalesce(s_PassWord, '') FROM PELMO_User"), "");
  EXPECT_EQ(scalar("SELECT count(*) FROM PELMO_RentHouse"), "12");
  EXPECT_EQ(scalar("SELECT count(DISTINCT i_UserID) FROM PELMO_SaleCustomer"), "1");
  sqlite3_close(handle);
}

// Under systemd the database and the status file live in the state folder,
// not in the working directory that served when nobody was logged in.
TEST_F(VantuServiceTest, UnderSystemdTheDataLiveInTheStateFolder) {
  StartCloud();
  host_.UseStateFolder();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(host_.StateFolder() + "service.json"); }, seconds(20)));
  EXPECT_TRUE(std::filesystem::exists(host_.StateFolder() + "pelmo_offline.db"));
  EXPECT_FALSE(std::filesystem::exists(host_.DataFolder() + "pelmo_offline.db"));
  EXPECT_FALSE(std::filesystem::exists(host_.DataFolder() + "service.json"));
}

// The administrator lists and removes an account while the service runs
// and its download passes go on.
TEST_F(VantuServiceTest, AdministratorListsAndForgetsAnAccountWhileTheServiceRuns) {
  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kHostPort));
  AuthorizePacket hello(kClientTag);
  ASSERT_TRUE(terminal.Send(hello));
  ASSERT_NE(terminal.Receive(), nullptr);
  const std::string user = Utf8ToGbk("张伟");
  AccountPacket save(user, "pw", "2001", false);
  ASSERT_TRUE(terminal.Send(save));
  ASSERT_NE(terminal.Receive(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return AccountsWithRentHouses() == 1; }, seconds(30)));

  // The pass notes its accounts' download time after their rows, once it
  // has gone through every account, so the listing may lag the rows a moment.
  std::string output;
  const std::string listed = "\xe5\xbc\xa0\xe4\xbc\x9f\t2001\t12\t12\t12\t12\t20";
  EXPECT_TRUE(WaitUntil([&] { return host_.RunCommand({"/accounts"}, &output) == 0 &&
                                     output.find(listed) != std::string::npos; }, seconds(30))) << output;
  EXPECT_NE(output.find(": 1\n"), std::string::npos) << output;

  ASSERT_EQ(host_.RunCommand({"/FORGET", "\xe5\xbc\xa0\xe4\xbc\x9f"}, &output), 0) << output;
  EXPECT_NE(output.find("removed with its 48 rows"), std::string::npos) << output;
  TerminalClient later;  // the first one's connection was idle too long (3 s scaled)
  ASSERT_TRUE(later.Connect(kHostPort));
  ASSERT_TRUE(later.Send(hello));
  ASSERT_NE(later.Receive(), nullptr);
  auto gone = later.Verify(user, "pw");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->result, kResultNoSuchAccount);
  // The next pass (6 s scaled) writes nothing of it.
  const size_t passes = Commands("Terminal_GetAccessFlag").size();
  ASSERT_TRUE(WaitUntil([&] { return Commands("Terminal_GetAccessFlag").size() > passes; }, seconds(30)));
  EXPECT_EQ(AccountsWithRentHouses(), 0);
  ASSERT_EQ(host_.RunCommand({"/accounts"}, &output), 0) << output;
  EXPECT_NE(output.find(": 0\n"), std::string::npos) << output;
  EXPECT_EQ(host_.RunCommand({"/forget", "\xe5\xbc\xa0\xe4\xbc\x9f"}, &output), 1) << output;
}

TEST_F(VantuServiceTest, ImplausibleFramesCloseOnlyTheirConnection) {
  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient good;
  ASSERT_TRUE(good.Connect(kHostPort));
  ASSERT_TRUE(Identify(good));
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>{0, 0, 0, 2}}) {
    TerminalClient attacker;
    ASSERT_TRUE(attacker.Connect(kHostPort));
    ASSERT_TRUE(attacker.SendBytes(bad));
    EXPECT_TRUE(attacker.WaitForClose(5000));
  }
  // Many connections opened and dropped at once, some with garbage.
  for (int i = 0; i < 300; ++i) {
    TerminalClient drop;
    ASSERT_TRUE(drop.Connect(kHostPort));
    if (i % 2) drop.SendBytes({static_cast<uint8_t>(i), 1, 2});
  }
  AuthorizePacket hello(kClientTag);
  ASSERT_TRUE(good.Send(hello));
  auto answer = good.Receive();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->type, kAuthorizePacket);
}

// Stores an account through a save and waits until the host verifies it.
// Returns the verdict (1 or 6), or 0 when it never came.
int StoreAccount(TerminalClient& terminal, const std::string& user, const std::string& password,
                 const std::string& loginId) {
  AccountPacket save(user, password, loginId, false);
  if (!terminal.Send(save) || !terminal.Receive()) return 0;
  int verdict = 0;
  WaitUntil(
      [&] {
        std::unique_ptr<ReceiptPacket> receipt = terminal.Verify(user, password);
        if (receipt) verdict = receipt->result;
        return verdict == kResultVerified || verdict == kResultNoOfflineData;
      },
      seconds(20));
  return verdict;
}

// The resident memory of a process, in KB (0 when unknown).
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TEST_F(VantuServiceTest, AFloodOfAccountFramesStallsNoOtherTerminal) {
  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient owner;
  ASSERT_TRUE(owner.Connect(kHostPort));
  ASSERT_TRUE(Identify(owner));
  const int verdict = StoreAccount(owner, "flooded", "right", "3001");
  ASSERT_TRUE(verdict == kResultVerified || verdict == kResultNoOfflineData) << verdict;

  // Four peers pipeline wrong-password verifications (each a password hash
  // when it is checked) and one streams bare account frames; none reads.
  // Each identified itself first, as a terminal does, so it keeps its place.
  std::vector<std::unique_ptr<TerminalClient>> attackers;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    attackers.push_back(std::make_unique<TerminalClient>());
    ASSERT_TRUE(attackers.back()->Connect(kHostPort, from));
    ASSERT_TRUE(Identify(*attackers.back()));
    std::vector<uint8_t> frames;
    for (int i = 0; i < 400; ++i) {
      AccountPacket guess("flooded", "wrong" + std::to_string(i), "", true);
      std::vector<uint8_t> frame = FrameBytes(guess);
      frames.insert(frames.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(attackers.back()->SendBytes(frames));
  }
  attackers.push_back(std::make_unique<TerminalClient>());
  ASSERT_TRUE(attackers.back()->Connect(kHostPort, "127.0.0.6"));
  ASSERT_TRUE(Identify(*attackers.back()));
  std::vector<uint8_t> bare;
  for (int i = 0; i < 10000; ++i) bare.insert(bare.end(), {0, 0, 0, 6, 0, kAccountPacket});
  ASSERT_TRUE(attackers.back()->SendBytes(bare));

  // Meanwhile a terminal elsewhere gets every answer within its 0.9 s wait.
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kHostPort, "127.0.0.9"));
  for (int round = 0; round < 10; ++round) {
    AuthorizePacket hello(kClientTag);
    ASSERT_TRUE(terminal.Send(hello));
    EXPECT_NE(terminal.Receive(900), nullptr) << "identification " << round;
    AccountPacket verify("flooded", "right", "", true);
    ASSERT_TRUE(terminal.Send(verify));
    std::unique_ptr<Packet> answer = terminal.Receive(900);
    ASSERT_NE(answer, nullptr) << "verification " << round;
    const int result = static_cast<ReceiptPacket*>(answer.get())->result;
    EXPECT_TRUE(result == kResultVerified || result == kResultNoOfflineData) << round << ": " << result;
  }
  // The flood itself soon gets the refusal of a peer over its rate: no
  // verdict (how many verdicts come first depends on how fast the host hashes).
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    std::unique_ptr<Packet> answer = attackers[0]->Receive(2000);
    ASSERT_NE(answer, nullptr) << "answer " << i;
    const auto* receipt = static_cast<ReceiptPacket*>(answer.get());
    EXPECT_EQ(receipt->requestType, kReceiptForVerification);
    refused = receipt->result == kResultNoSpecificAnswer;
  }
  EXPECT_TRUE(refused);
}

TEST_F(VantuServiceTest, PipelinedHandOutRequestsHoldOneDatabaseAtATime) {
  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kHostPort));
  ASSERT_TRUE(Identify(terminal));
  ASSERT_NE(StoreAccount(terminal, "reader", "pw", "3001"), 0);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::unique_ptr<ReceiptPacket> verdict = terminal.Verify("reader", "pw");
        return verdict && verdict->result == kResultVerified;
      },
      seconds(30)));
  CommandPacket sendDatabase(CommandPacket::kSendDatabase);
  ASSERT_TRUE(terminal.Send(sendDatabase));
  std::unique_ptr<Packet> first = terminal.Receive();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->type, kSqliteFilePacket);
  const size_t databaseBytes = static_cast<SqliteFilePacket*>(first.get())->fileData.Size();

  // Enough requests, sent at once and never read, that their databases
  // would take 400 MB if each were built and queued.
  const size_t requests = (400u << 20) / databaseBytes + 1;
  std::vector<uint8_t> frames;
  for (size_t i = 0; i < requests; ++i) {
    std::vector<uint8_t> frame = FrameBytes(sendDatabase);
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  const long before = ResidentKb(host_.pid());
  std::thread pipeline([&] { terminal.SendBytes(frames); });  // blocks once the host stops reading
  std::this_thread::sleep_for(seconds(3));
  const long grown = ResidentKb(host_.pid()) - before;
  EXPECT_LT(grown, 150 * 1024) << "KB grown; " << requests << " requests of " << databaseBytes << " bytes";
  terminal.Close();
  pipeline.join();
  // The host still serves.
  TerminalClient next;
  ASSERT_TRUE(next.Connect(kHostPort));
  AuthorizePacket hello(kClientTag);
  ASSERT_TRUE(next.Send(hello));
  EXPECT_NE(next.Receive(), nullptr);
}

// The host takes 16 connections from one address: a 17th from it is closed
// unanswered, while a terminal from another address is served.
TEST_F(VantuServiceTest, OneAddressHoldsSixteenConnectionsAtMost) {
  StartCloud();
  StartHost(cloud_.port(), 0.1);  // a terminal identifies within 1 s; 30 s without traffic ends it
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  std::vector<std::unique_ptr<TerminalClient>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<TerminalClient>());
    ASSERT_TRUE(held.back()->Connect(kHostPort, "127.0.0.3"));
    ASSERT_TRUE(Identify(*held.back())) << i;
  }
  TerminalClient seventeenth;
  ASSERT_TRUE(seventeenth.Connect(kHostPort, "127.0.0.3"));  // the system accepts it; the host closes it
  AuthorizePacket hello(kClientTag);
  seventeenth.Send(hello);  // may already fail: the host may have closed it
  EXPECT_EQ(seventeenth.Receive(1000), nullptr) << "the 17th connection from one address was served";
  EXPECT_TRUE(seventeenth.WaitForClose(5000));
  TerminalClient other;
  ASSERT_TRUE(other.Connect(kHostPort, "127.0.0.2"));
  EXPECT_TRUE(Identify(other));
}

TEST_F(VantuServiceTest, AConnectionThatDoesNotIdentifyIsClosedSoon) {
  StartCloud();
  StartHost(cloud_.port());  // identification within 0.1 s; 3 s without traffic ends any connection
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient silent;
  ASSERT_TRUE(silent.Connect(kHostPort));
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kHostPort));
  ASSERT_TRUE(Identify(terminal));
  EXPECT_TRUE(silent.WaitForClose(2000));
  EXPECT_TRUE(Identify(terminal)) << "the identified terminal is served on";
}

// 256 connections that never identify fill every place: a terminal still
// gets in, in the place of the one that has waited longest, and an
// identified terminal keeps its place.
TEST_F(VantuServiceTest, ConnectionsThatNeverIdentifyMakeRoomForATerminal) {
  StartCloud();
  StartHost(cloud_.port(), 1.0);  // an unidentified connection is closed after 10 s
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient identified;
  ASSERT_TRUE(identified.Connect(kHostPort, "127.0.0.2"));
  ASSERT_TRUE(Identify(identified));
  // 255 more, 15 or 16 from each of 16 addresses: all 256 places are taken.
  std::vector<std::unique_ptr<TerminalClient>> silent;
  for (int i = 0; i < 255; ++i) {
    silent.push_back(std::make_unique<TerminalClient>());
    const std::string from = "127.0.0." + std::to_string(10 + i / 16);
    ASSERT_TRUE(silent.back()->Connect(kHostPort, from.c_str())) << i;
  }
  std::vector<std::unique_ptr<TerminalClient>> terminals;  // each keeps the place it got
  for (int round = 0; round < 3; ++round) {
    terminals.push_back(std::make_unique<TerminalClient>());
    ASSERT_TRUE(terminals.back()->Connect(kHostPort, "127.0.0.3"));
    EXPECT_TRUE(Identify(*terminals.back())) << "round " << round << ": a terminal was kept out";
    EXPECT_TRUE(silent[static_cast<size_t>(round)]->WaitForClose(5000)) << round << " made no room";
  }
  EXPECT_FALSE(silent[3]->WaitForClose(200)) << "more connections made room than were needed";
  EXPECT_TRUE(Identify(identified)) << "an identified terminal was pushed out";
}

TEST_F(VantuServiceTest, DiscoveryAnswers) {
  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  ASSERT_TRUE(WaitUntil([] { return !UdpExchange(kDiscoveryPort, std::string("VANTUCLIENT\0", 12), 200).empty(); },
                        seconds(10)));
  EXPECT_EQ(UdpExchange(kDiscoveryPort, std::string("VANTUCLIENT\0", 12), 2000),
            std::string("VANTUHOST:8136") + std::string(1, '\0'));
  EXPECT_EQ(UdpExchange(kDiscoveryPort, std::string("vantuclient\0", 12), 2000),
            std::string("Error Key:8136") + std::string(1, '\0'));
  EXPECT_EQ(UdpExchange(kDiscoveryPort, std::string(200, 'V'), 300), "") << "oversized datagrams are not answered";
  EXPECT_EQ(UdpExchange(kDiscoveryPort, std::string("VANTUCLIENT\0", 12), 2000),
            std::string("VANTUHOST:8136") + std::string(1, '\0'));
}

// A real broadcast: the host serves in one network namespace, a terminal in
// another finds it through its directed broadcast address over a veth link,
// then identifies itself over TCP at the address and port it was given. A
// datagram from the other side's discovery port (another host's answer, or
// one made to look like it) gets no answer, so two hosts never answer each
// other for ever.
TEST_F(VantuServiceTest, TerminalInAnotherNamespaceFindsTheHostByBroadcast) {
  TestNetnsPair pair("10.213.9.1/24", "10.213.9.2/24");
  if (!pair.failure().empty()) GTEST_SKIP() << "network namespaces cannot be made here: " << pair.failure();
  std::string error;
  ASSERT_TRUE(host_.Prepare(ClosedLoopbackPort(), "DEMO-KEY", &error)) << error;
  host_.WriteStatus(true);  // the cloud is out of reach: a registered host serves at once

  auto hostSide = pair.Fork(0, [this](int out, int in) {
    std::string failure;
    if (!host_.Start(kFastTime, &failure)) return 1;
    if (!WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20))) return 2;
    TestNetnsPair::WriteLine(out, "ready");
    TestNetnsPair::WaitForInputEnd(in);
    return host_.Stop(seconds(10)) ? 0 : 3;
  });
  ASSERT_NE(hostSide, nullptr);
  ASSERT_EQ(hostSide->ReadLine(), "ready");

  auto terminalSide = pair.Fork(1, [](int out, int) {
    BroadcastClient client;
    if (!client.Probe() || client.hostAddress().empty()) return 1;
    TestNetnsPair::WriteLine(out, client.hostAddress() + ":" + std::to_string(client.hostPort()));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(client.hostPort()));
    ::inet_pton(AF_INET, client.hostAddress().c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    AuthorizePacket hello(kClientTag);
    std::vector<uint8_t> frame = FrameBytes(hello);
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return 3;
    uint8_t answer[64];
    ssize_t n = ::recv(fd, answer, 16, MSG_WAITALL);  // the "VANTUHOST" frame: 16 bytes
    ::close(fd);
    TestNetnsPair::WriteLine(out, n == 16 ? std::string(reinterpret_cast<char*>(answer) + 7, 9) : "short answer");

    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kDiscoveryPort);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 4;
    sockaddr_in host = address;
    host.sin_port = htons(kDiscoveryPort);
    const std::string hostAnswer = std::string("VANTUHOST:8136") + std::string(1, '\0');
    ::sendto(udp, hostAnswer.data(), hostAnswer.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
    pollfd wait = {udp, POLLIN, 0};
    TestNetnsPair::WriteLine(out, ::poll(&wait, 1, 1000) == 0 ? "not answered" : "answered");
    ::close(udp);
    return 0;
  });
  ASSERT_NE(terminalSide, nullptr);
  EXPECT_EQ(terminalSide->ReadLine(), "10.213.9.1:8136");
  EXPECT_EQ(terminalSide->ReadLine(), kHostTag);
  EXPECT_EQ(terminalSide->ReadLine(), "not answered");
  EXPECT_EQ(terminalSide->Wait(), 0);
  hostSide->CloseInput();
  EXPECT_EQ(hostSide->Wait(), 0);
}

TEST_F(VantuServiceTest, SigtermDuringADownloadPassEndsQuicklyAndKeepsTheDatabaseWhole) {
  StartCloud();
  StartHost(cloud_.port());
  ASSERT_TRUE(WaitUntil([] { return TcpPortOpen(kHostPort); }, seconds(20)));
  TerminalClient terminal;
  ASSERT_TRUE(terminal.Connect(kHostPort));
  ASSERT_TRUE(Identify(terminal));
  for (int i = 0; i < 3; ++i) {
    AccountPacket save("user" + std::to_string(i), "pw", std::to_string(4000 + i), false);
    ASSERT_TRUE(terminal.Send(save));
    ASSERT_NE(terminal.Receive(), nullptr);
  }
  // Let a pass store every account, then slow the cloud down so the next pass is long.
  ASSERT_TRUE(WaitUntil([&] { return AccountsWithRentHouses() == 3; }, seconds(30)));
  Json::Value change;
  Json::Value rule;
  rule["operation"] = "Terminal_GetSaleHouseListByXY";
  rule["delayMs"] = 100;
  change["addRules"].append(rule);
  change["merge"]["lists"]["*"]["rentHouses"]["rowsPerPage"] = 1;
  ASSERT_TRUE(cloud_.Control(change));
  size_t before = Commands("Terminal_GetSaleHouseListByXY").size();
  ASSERT_TRUE(WaitUntil([&] { return Commands("Terminal_GetSaleHouseListByXY").size() > before + 2; }, seconds(30)));

  auto start = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(host_.Stop(seconds(10), &status));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_TRUE(WIFEXITED(status)) << status;

  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(host_.DatabasePath().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  // Every account's rent houses are either all old (2 a page) or all new (1 a page).
  ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT count(*) FROM PELMO_RentHouse GROUP BY i_UserID", -1, &stmt, nullptr),
            SQLITE_OK);
  int accounts = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    int rows = sqlite3_column_int(stmt, 0);
    EXPECT_TRUE(rows == 12 || rows == 6) << rows;
    ++accounts;
  }
  EXPECT_EQ(accounts, 3);
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
}

}  // namespace
}  // namespace vantu
