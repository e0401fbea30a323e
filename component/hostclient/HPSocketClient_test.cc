/*
 * Drives HPSocketClient against ScriptedHost instances on loopback. Each host runs a script that
 * answers the terminal's packets or sends raw bytes, and each case checks the client's results,
 * the time it took, the database file on disk, the host's journal and the lines glog emits. Each
 * test builds its own client with short or long HostClientWaits. A case that expects an answer to
 * end a wait compares the elapsed time with kWellBeforeLongLimit, and one that expects a limit to
 * run out uses short waits. LogLines captures the logging, ReentrantPump runs a call inside the
 * client's own wait, and WithSmallFileSystem runs a body under a small tmpfs.
 */
#include "component/hostclient/HPSocketClient.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/TerminalProtocol.h"
#include "testing/ScriptedHost.h"
#include "testing/TestFolder.h"
#include "testing/ChildProcessFiles.h"
#include "testing/TerminalClient.h"

namespace vantu {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Short limits, so that the cases that run into a limit end quickly.
const HostClientWaits kShortWaits{milliseconds(300), milliseconds(300), milliseconds(300), milliseconds(3300)};
// Limits far beyond what any answer on loopback takes: an operation that
// ends well before them ended because its answer came.
const HostClientWaits kLongWaits{milliseconds(20000), milliseconds(20000), milliseconds(20000), milliseconds(20000)};
// Half of the 20000 ms in kLongWaits. An operation that returns before 10000 ms cannot have been
// ended by its limit, even on a slow machine.
const milliseconds kWellBeforeLongLimit(10000);

// The complete wire form of `packet`, header included, as the client would receive it. Cases
// concatenate or split these bytes before sending them raw.
std::vector<uint8_t> FrameOf(Packet& packet) { return EncodeFrame(packet)->Release(); }

// Joins the parts in order, so that several frames reach the client in one send and its reader has
// to split them.
std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A bare header: the 32-bit length, which counts the header itself (a frame of length 7 is this
// header plus one body byte), then the 16-bit type. With no body after it, it tests what the
// client decides from the header alone.
std::vector<uint8_t> FrameHeader(uint32_t length, uint16_t type) {
  ByteBuffer header;
  header.WriteU32(length);
  header.WriteU16(type);
  return header.Release();
}

// Each byte is i*7+3 cut to 8 bits, so the content varies along the buffer and a dropped, repeated
// or shifted piece changes what is read back. Index 0 gives 3, and index 40 gives 27 (283 minus
// 256).
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Counts direct entries, not recursively. Cases use it to show that no temporary file or stray
// database was left in the folder.
size_t EntriesIn(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// A loopback record for the host's listening port, under the identity that CurrentHost must give
// back.
HostRecord RecordOf(const ScriptedHost& host, const std::string& identity) {
  return HostRecord{"127.0.0.1", host.port(), identity};
}

// What a host does with a terminal's request other than its identification.
using OnRequest = std::function<void(ScriptedHost& host, ConnId conn, const Packet& packet)>;

// A host that accepts every identification and hands other requests to `onRequest`.
ScriptedHost::Script IdentifyingHost(OnRequest onRequest = nullptr) {
  // Every identification gets the host tag, whatever it carried, so the client always identifies.
  // Any other packet goes to `onRequest`, or is ignored when none was given.
  return [onRequest](ScriptedHost& host, ConnId conn, const Packet& packet) {
    if (packet.type == kAuthorizePacket) {
      AuthorizePacket welcome(kHostTag);
      host.Answer(conn, welcome, "welcome");
    } else if (onRequest) {
      onRequest(host, conn, packet);
    }
  };
}

// Answers a verification with `verdict` and a database request with `database`.
OnRequest Serving(uint8_t verdict, std::vector<uint8_t> database) {
  // Only a verifying account gets a receipt; an account sent for storage is left unanswered,
  // because the client returns 1 for it without waiting. The database is captured by value, so
  // every request gets the same bytes.
  return [verdict, database](ScriptedHost& host, ConnId conn, const Packet& packet) {
    if (packet.type == kAccountPacket && static_cast<const AccountPacket&>(packet).verify) {
      ReceiptPacket receipt(kReceiptForVerification, verdict);
      host.Answer(conn, receipt, "verdict");
    } else if (packet.type == kCommandPacket) {
      SqliteFilePacket file(database);
      host.Answer(conn, file, "database");
    }
  };
}

// Every line logged while it lives, prefixed "I ", "W " or "E " (ERROR and
// above).
class LogLines : public google::LogSink {
 public:
  // Registering here and removing in the destructor ties the capture to the fixture's lifetime.
  // glog may call send from any logging thread, the kit's included, so every access takes the
  // mutex.
  LogLines() { google::AddLogSink(this); }
  ~LogLines() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    // Anything other than INFO or WARNING, ERROR and FATAL alike, is marked "E ".
    const char* mark = severity == google::GLOG_INFO ? "I " : severity == google::GLOG_WARNING ? "W " : "E ";
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(mark + std::string(message, length));
  }

  // Exact matches only. Lines that carry a port or a free-space figure are counted with
  // CountStartingWith.
  size_t Count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  size_t CountStartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  // Called before the step under test, so that lines from setting up, such as an earlier
  // connection, are not counted.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class HostClientTest : public ::testing::Test {
 protected:
  // Connects `client` to `host` and checks that it was accepted.
  static void Connect(HPSocketClient& client, const ScriptedHost& host) {
    // Only the port is compared, because CurrentHost is set only after the host answered with its
    // tag. Because this is a helper, a failing ASSERT returns from the helper alone, and the
    // calling test goes on.
    client.ConnectToHost(RecordOf(host, "office"));
    ASSERT_EQ(host.port(), client.CurrentHost().port);
  }

  // These values appear in the host's journal as "Account clerk secret 42 1", or with "0" when
  // storing. Cases match that string exactly, so changing a value means changing those strings
  // too.
  static LoginAccount Account(bool verify) {
    LoginAccount account;
    account.loginId = "42";
    account.userName = "clerk";
    account.password = "secret";
    account.verify = verify;
    return account;
  }

  // Used by every client a case builds on the fixture's pump. It outlives them, since the clients
  // are locals of the test body.
  SleepingWaitPump pump_;
  LogLines log_;
};

// --- Finding the host -------------------------------------------------------

enum class Kind { kEmptyAddress, kPortZero, kGood, kWrongTag, kRefusing, kDatabaseInstead, kSilent, kClosedPort };

// Kinds without a script of their own get a welcoming host. The empty-address and port-0 hosts run
// but must never be reached, and a closed-port kind is never built. The other scripts answer every
// packet, the identification included.
ScriptedHost::Script ScriptOf(Kind kind) {
  switch (kind) {
    case Kind::kWrongTag:
      return [](ScriptedHost& host, ConnId conn, const Packet&) {
        AuthorizePacket wrong(kClientTag);
        host.Answer(conn, wrong, "wrong tag");
      };
    case Kind::kRefusing:
      return [](ScriptedHost& host, ConnId conn, const Packet&) {
        ReceiptPacket refusal(kReceiptForIdentification, kResultIdentificationRejected);
        host.Answer(conn, refusal, "refusal");
      };
    case Kind::kDatabaseInstead:
      return [](ScriptedHost& host, ConnId conn, const Packet&) {
        SqliteFilePacket database(Pattern(100));
        host.Answer(conn, database, "database");
      };
    case Kind::kSilent:
      // A null script: the host accepts the connection but never answers, so the client's
      // identification wait runs out, 300 ms under the short waits.
      return nullptr;
    default:
      return IdentifyingHost();
  }
}

struct ConnectCase {
  const char* name;
  std::vector<Kind> hosts;
  int winner;  // index of the host that becomes current; -1: none
};

TEST_F(HostClientTest, ConnectToHostsTakesTheFirstHostThatIdentifiesItself) {
  const ConnectCase cases[] = {
      {"empty address, then port 0: neither is tried", {Kind::kEmptyAddress, Kind::kPortZero}, -1},
      {"wrong tag: the next is tried", {Kind::kWrongTag, Kind::kGood}, 1},
      {"refused identification: the next is tried", {Kind::kRefusing, Kind::kGood}, 1},
      {"another frame instead of the answer: the next is tried", {Kind::kDatabaseInstead, Kind::kGood}, 1},
      {"silent host: the next is tried", {Kind::kSilent, Kind::kGood}, 1},
      {"closed port: the next is tried", {Kind::kClosedPort, Kind::kGood}, 1},
      {"the first that answers ends the search", {Kind::kGood, Kind::kGood}, 0},
      {"none answers", {Kind::kWrongTag, Kind::kClosedPort, Kind::kSilent, Kind::kRefusing}, -1},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, so that no connection or current host carries over between
    // cases. Short waits keep the silent and closed-port cases quick.
    HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kShortWaits);
    // A host found earlier is forgotten by the next search.
    ScriptedHost previous(IdentifyingHost());
    // Its log lines come before log_.Clear below, so the count of start lines covers only the new
    // search.
    Connect(client, previous);

    std::vector<std::unique_ptr<ScriptedHost>> hosts;
    std::vector<HostRecord> records;
    for (size_t i = 0; i < c.hosts.size(); ++i) {
      Kind kind = c.hosts[i];
      std::string identity = "host-" + std::to_string(i);
      // A closed port has no ScriptedHost behind it. A null entry keeps `hosts` and `records`
      // aligned by index, and the journal checks below skip it.
      if (kind == Kind::kClosedPort) {
        hosts.push_back(nullptr);
        records.push_back(HostRecord{"127.0.0.1", ClosedLoopbackPort(), identity});
        continue;
      }
      hosts.push_back(std::make_unique<ScriptedHost>(ScriptOf(kind)));
      HostRecord record = RecordOf(*hosts.back(), identity);
      // The host behind these records still runs, so an Accept in its journal would show that the
      // client tried a record it must skip.
      if (kind == Kind::kEmptyAddress) record.ip.clear();
      if (kind == Kind::kPortZero) record.port = 0;
      records.push_back(record);
    }
    log_.Clear();
    client.ConnectToHosts(records);

    HostRecord current = client.CurrentHost();
    if (c.winner < 0) {
      EXPECT_TRUE(current.ip.empty());
    } else {
      EXPECT_EQ(records[c.winner].ip, current.ip);
      EXPECT_EQ(records[c.winner].port, current.port);
      EXPECT_EQ(records[c.winner].identity, current.identity);
    }
    size_t tried = 0;
    for (size_t i = 0; i < c.hosts.size(); ++i) {
      bool usable = c.hosts[i] != Kind::kEmptyAddress && c.hosts[i] != Kind::kPortZero;
      // Every usable record up to and including the winner is tried, or every usable one when none
      // wins. For example, {kRefusing, kGood} with winner 1 reaches both hosts, while {kGood,
      // kGood} with winner 0 reaches only the first.
      bool reached = usable && (c.winner < 0 || static_cast<int>(i) <= c.winner);
      tried += reached;
      if (!hosts[i]) continue;
      if (reached) {
        // WaitCount is used because the host records on its own thread and may not have noted the
        // identification yet when ConnectToHosts returns.
        EXPECT_TRUE(hosts[i]->journal().WaitCount("Authorize VANTUCLIENT", 1)) << i;
      }
      // No Accept on a host after the winner shows that the search stopped at the first host that
      // identified itself.
      EXPECT_EQ(reached ? 1u : 0u, hosts[i]->journal().Count("Accept")) << i;
    }
    // One start line per connection attempt, so skipped records add none. A closed port does
    // count, because its attempt was started.
    EXPECT_EQ(tried, log_.CountStartingWith("I $ Client Starting ... --> "));
  }
}

// --- Verification -----------------------------------------------------------

struct VerifyCase {
  const char* name;
  bool verify;
  HostClientWaits waits;
  // What the host does with the account.
  std::function<void(ScriptedHost&, ConnId, const HostClientWaits&)> answer;
  uint8_t expected;
};

TEST_F(HostClientTest, VerifyAccountReturnsTheVerdictThatCameInTime) {
  // Makes a host action that answers at once with a verification receipt carrying `result`.
  auto verdict = [](uint8_t result) {
    return [result](ScriptedHost& host, ConnId conn, const HostClientWaits&) {
      ReceiptPacket receipt(kReceiptForVerification, result);
      host.Answer(conn, receipt, "verdict");
    };
  };
  // The expected values show the client passing the verdict's code through unchanged:
  // kResultWrongPassword gives 5 and kResultNoSuchAccount gives 4.
  const VerifyCase cases[] = {
      {"storing returns 1 at once, whatever the host answers", false, kLongWaits, verdict(kResultWrongPassword), 1},
      {"a verdict in time is the result", true, kLongWaits, verdict(kResultWrongPassword), 5},
      {"a verdict after the limit gives 0", true, kShortWaits,
       [](ScriptedHost& host, ConnId conn, const HostClientWaits& waits) {
         // Twice the 300 ms verification limit, so the verdict arrives 600 ms after the account,
         // when VerifyAccount has already returned 0.
         host.After(2 * waits.verification, [&host, conn] {
           ReceiptPacket late(kReceiptForVerification, kResultWrongPassword);
           host.Answer(conn, late, "late verdict");
         });
       },
       0},
      {"receipts of other requests leave the result alone", true, kLongWaits,
       [](ScriptedHost& host, ConnId conn, const HostClientWaits&) {
         ReceiptPacket identification(kReceiptForIdentification, kResultWrongPassword);
         ReceiptPacket other(kReceiptForOther, kResultNoSpecificAnswer);
         // Both receipts go out in one send, ahead of the verdict: an identification receipt
         // carrying a verdict-like code, and a receipt for another request. Neither may end the
         // wait or set the result, which becomes 4 only when the real verdict arrives 100 ms
         // later.
         host.SendBytes(conn, Concat({FrameOf(identification), FrameOf(other)}));
         host.After(milliseconds(100), [&host, conn] {
           ReceiptPacket verdict(kReceiptForVerification, kResultNoSuchAccount);
           host.Answer(conn, verdict, "verdict");
         });
       },
       4},
      {"every frame of a segment counts; unknown types are dropped", true, kLongWaits,
       [](ScriptedHost& host, ConnId conn, const HostClientWaits&) {
         ReceiptPacket verdict(kReceiptForVerification, kResultNoSuchAccount);
         // An unknown frame of type 99 and length 7 (the header plus the single byte 1), followed
         // in the same segment by the verdict. The reader must skip exactly one body byte to find
         // the next header.
         host.SendBytes(conn, Concat({FrameHeader(7, 99), {1}, FrameOf(verdict)}));
       },
       4},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HostClientWaits waits = c.waits;
    auto answer = c.answer;
    ScriptedHost host(IdentifyingHost([answer, waits](ScriptedHost& h, ConnId conn, const Packet& packet) {
      if (packet.type == kAccountPacket) answer(h, conn, waits);
    }));
    HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, c.waits);
    Connect(client, host);

    Clock::time_point start = Clock::now();
    EXPECT_EQ(c.expected, client.VerifyAccount(Account(c.verify)));
    // Only with the long waits does the elapsed time tell anything: the answer must have ended the
    // wait. With the short waits, the late-verdict case runs into its limit on purpose.
    if (c.waits.verification == kLongWaits.verification) {
      EXPECT_LT(Clock::now() - start, kWellBeforeLongLimit);
    }
    // Checked in every case, storing included, where the account is sent but no wait follows. The
    // trailing digit is the verify flag.
    EXPECT_TRUE(host.journal().WaitCount(std::string("Account clerk secret 42 ") + (c.verify ? "1" : "0"), 1));
  }
}

// --- The database -----------------------------------------------------------

TEST_F(HostClientTest, DatabaseInManySegmentsReplacesTheFileOnceWhole) {
  TestFolder folder("hostclient");
  const std::string path = folder.path() + "/pelmo_offline.db";
  { std::ofstream(path, std::ios::binary) << "old database"; }

  // The host's id for the connection that asked. It is written on the host's thread and read on
  // the test thread, hence atomic.
  std::atomic<ConnId> requester{0};
  ScriptedHost host(IdentifyingHost([&](ScriptedHost& h, ConnId conn, const Packet& packet) {
    if (packet.type != kCommandPacket) return;
    requester = conn;
    h.journal().Add("Requester known");
  }));
  HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
  Connect(client, host);

  std::atomic<bool> returned{false};
  // RequestDatabase returns only once the whole frame has arrived, so it runs on its own thread
  // while this thread feeds the frame in pieces.
  std::thread request([&] {
    client.RequestDatabase(folder.path());
    returned = true;
  });
  // Should an assertion end the test early, the request ends with it.
  std::shared_ptr<void> joinRequest(nullptr, [&](void*) {
    // Joinable only when an assertion left the test before the join below. Stop wakes the wait so
    // that the join can return, and a thread destroyed while still joinable would end the process.
    if (!request.joinable()) return;
    client.Stop();
    request.join();
  });
  // Pieces can only be sent once the host knows which connection asked.
  ASSERT_TRUE(host.journal().WaitCount("Requester known", 1));

  const std::vector<uint8_t> database = Pattern(200000);
  SqliteFilePacket packet(database);
  const std::vector<uint8_t> frame = FrameOf(packet);
  const size_t segments = 8;
  // With the 6-byte header, the frame is 200006 bytes and the step is 200006/8 + 1 = 25001. The
  // eighth piece therefore starts at 175007 and ends at the end of the frame.
  const size_t step = frame.size() / segments + 1;
  for (size_t offset = 0; offset < frame.size(); offset += step) {
    size_t end = std::min(frame.size(), offset + step);
    // Checked just before the final piece, when the earlier pieces have had time to be written.
    if (end == frame.size()) {
      // Everything but the last bytes has arrived: it is on disk already, in
      // a temporary file beside the old one, which is untouched.
      std::this_thread::sleep_for(milliseconds(100));
      EXPECT_FALSE(returned);
      EXPECT_EQ("old database", ReadFileText(path));
      EXPECT_EQ(2u, EntriesIn(folder.path()));
      // The body received so far is everything before `offset` minus the header. For the last
      // piece that is 175007 - 6 = 175001 bytes, already in the temporary file.
      const std::string received(database.begin(), database.begin() + (offset - kFrameHeaderSize));
      for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        // Of the two entries, the one that is not the database is the temporary file.
        if (entry.path() != path) {
          EXPECT_EQ(received, ReadFileText(entry.path().string()));
        }
      }
    }
    // Sent on the requesting connection; the 5 ms pause below spaces the pieces out, so they tend
    // to arrive as separate reads.
    ASSERT_TRUE(host.SendBytes(requester, std::vector<uint8_t>(frame.begin() + offset, frame.begin() + end)));
    std::this_thread::sleep_for(milliseconds(5));
  }
  // The request thread ends only once the last piece has arrived and the file has been put in
  // place.
  request.join();

  EXPECT_EQ(std::string(database.begin(), database.end()), ReadFileText(path));
  struct stat info {};
  ASSERT_EQ(0, stat(path.c_str(), &info));
  // The file put in place is readable and writable by its owner only.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // Only the database remains; the temporary file did not stay beside it.
  EXPECT_EQ(1u, EntriesIn(folder.path()));
  // Exactly one request line: the whole eight-piece transfer was served by a single request.
  EXPECT_EQ(1u, log_.Count("I $ (1) Send OK --> Request sqlite file success"));
}

TEST_F(HostClientTest, UnwritableFolderIsReportedOnStandardOutputAndEndsTheWait) {
  TestFolder folder("hostclient");
  const std::string aFile = folder.path() + "/file";
  { std::ofstream(aFile) << "x"; }
  struct Case {
    const char* name;
    std::string folder;
  };
  // Three ways for the folder to be unusable. The file made above doubles as the case where a file
  // stands in place of a folder.
  const Case cases[] = {
      {"missing folder", folder.path() + "/missing"},
      {"a file instead of a folder", aFile},
      {"no folder at all", ""},
  };
  // The host answers every request with a 1000-byte database, so each case's wait ends through the
  // failed write, well before the 20 s limit.
  ScriptedHost host(IdentifyingHost(Serving(kResultVerified, Pattern(1000))));
  HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
  Connect(client, host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point start = Clock::now();
    // The failure is reported on standard output, not through glog, so stdout is captured around
    // each call.
    testing::internal::CaptureStdout();
    client.RequestDatabase(c.folder);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_LT(Clock::now() - start, kWellBeforeLongLimit);
    EXPECT_EQ("File Open Error\n", output);
  }
  // None of the attempts created the missing folder or left a temporary file behind.
  EXPECT_EQ(1u, EntriesIn(folder.path()));  // only the file made above
}

// --- What the host may send ------------------------------------------------

TEST_F(HostClientTest, EachFrameIsJudgedByItsHeaderTheMomentItArrives) {
  const uint32_t cap = 64 * 1024;  // the client's database limit here
  SqliteFilePacket small(Pattern(10));
  struct Case {
    const char* name;
    bool requested;              // sent while RequestDatabase waits (else after the identification)
    std::vector<uint8_t> bytes;  // what the host sends
    bool closes;
    int written;  // bytes of the database file afterwards; -1: none
    bool unasked = false;  // a database that nobody asked for: a WARNING says so
  };
  // Bytes are sent either right after the welcome (requested false) or in reply to
  // RequestDatabase's command (requested true). A header of 4096 followed by 4096 -
  // kFrameHeaderSize body bytes is exactly a 4 KiB answer, and a length of 5 is shorter than the
  // header itself.
  const Case cases[] = {
      {"an answer over 4 KiB: its header alone closes", false, FrameHeader(4097, kReceiptPacket), true, -1},
      {"a length below the header", false, FrameHeader(5, kAuthorizePacket), true, -1},
      {"an unknown answer of 4 KiB is read past", true,
       Concat({FrameHeader(4096, 99), Pattern(4096 - kFrameHeaderSize), FrameOf(small)}), false, 10},
      {"a database over the limit: its header alone closes", true, FrameHeader(cap + 1, kSqliteFilePacket), true,
       -1},
      {"a database at the limit", true, Concat({FrameHeader(cap, kSqliteFilePacket), Pattern(cap - kFrameHeaderSize)}),
       false, static_cast<int>(cap - kFrameHeaderSize)},
      {"a database nobody asked for", false, FrameOf(small), true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder("hostclient");
    // A pointer into `cases`, which outlives the host, so the script sees the current case without
    // copying its bytes.
    const Case* current = &c;
    ScriptedHost host([current](ScriptedHost& h, ConnId conn, const Packet& packet) {
      // The first identification gets the welcome and, in the unrequested cases, the case's bytes
      // straight after. Later identifications, from SendAuthorize below, only get a welcome, so
      // they show whether the connection survived.
      if (packet.type == kAuthorizePacket && h.journal().Count("Sent welcome") == 0) {
        AuthorizePacket welcome(kHostTag);
        h.Answer(conn, welcome, "welcome");
        if (!current->requested) h.SendBytes(conn, current->bytes);
      } else if (packet.type == kAuthorizePacket) {
        AuthorizePacket welcome(kHostTag);
        h.Answer(conn, welcome, "welcome again");
      } else if (packet.type == kCommandPacket && current->requested) {
        h.SendBytes(conn, current->bytes);
      }
    });
    log_.Clear();
    // A 64 KiB database limit keeps the frames of the limit cases small.
    HPSocketClient client(pump_, cap, kLongWaits);
    Connect(client, host);

    // When the bytes are the reply to the request, RequestDatabase must end early: either the
    // database arrived or the connection was closed.
    if (c.requested) {
      Clock::time_point start = Clock::now();
      client.RequestDatabase(folder.path());
      EXPECT_LT(Clock::now() - start, kWellBeforeLongLimit);
    }
    // A closed connection shows in the host's journal and in SendAuthorize failing, since
    // CurrentHost is not cleared.
    if (c.closes) {
      EXPECT_TRUE(host.journal().WaitCount("Close", 1));
      EXPECT_FALSE(client.SendAuthorize());
    } else {
      EXPECT_TRUE(client.SendAuthorize());
      EXPECT_EQ(0u, host.journal().Count("Close"));
    }
    const std::string database = folder.path() + "/pelmo_offline.db";
    // Nothing was to be written, so neither a database nor a temporary file may exist.
    if (c.written < 0) {
      EXPECT_EQ(0u, EntriesIn(folder.path()));
    } else {
      EXPECT_EQ(static_cast<size_t>(c.written), ReadFileText(database).size());
    }
    // Of the unrequested cases, only the database frame draws this warning; the bad headers close
    // the connection without it.
    EXPECT_EQ(c.unasked ? 1u : 0u, log_.CountStartingWith("W Offline database from the host that nobody asked for"));
  }
}

TEST_F(HostClientTest, ADatabaseAfterItsRequestEndedIsNeverWritten) {
  TestFolder folder("hostclient");
  const std::string path = folder.path() + "/pelmo_offline.db";
  ScriptedHost host(IdentifyingHost([](ScriptedHost& h, ConnId conn, const Packet& packet) {
    if (packet.type != kCommandPacket) return;
    SqliteFilePacket asked(std::vector<uint8_t>{'a', 's', 'k', 'e', 'd'});
    h.Answer(conn, asked, "asked");
    // Long after the request was answered, another one: a host could
    // otherwise replace the terminal's database whenever it liked.
    h.After(milliseconds(200), [&h, conn] {
      SqliteFilePacket later(std::vector<uint8_t>{'l', 'a', 't', 'e', 'r'});
      h.Answer(conn, later, "later");
    });
  }));
  HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
  Connect(client, host);
  client.RequestDatabase(folder.path());
  // RequestDatabase returned on the first frame, so the file already holds it.
  EXPECT_EQ("asked", ReadFileText(path));

  // First the host must have sent the late frame; then the unasked database ends the connection,
  // which the host notes as Close.
  ASSERT_TRUE(host.journal().WaitCount("Sent later", 1));
  EXPECT_TRUE(host.journal().WaitCount("Close", 1));
  EXPECT_EQ("asked", ReadFileText(path));
  EXPECT_EQ(1u, EntriesIn(folder.path()));
  // The warning carries the frame's body size: five bytes for "later".
  EXPECT_EQ(1u, log_.CountStartingWith("W Offline database from the host that nobody asked for (5 bytes)"));
}

// The database's limit is the longest silence: a database that keeps coming
// is waited for however long it takes; one that stops is given up.
TEST_F(HostClientTest, ADatabaseIsWaitedForWhileItKeepsComing) {
  // Every limit but the database's is long, so 600 ms of silence is the only thing that can end
  // the wait early.
  const HostClientWaits waits{milliseconds(20000), milliseconds(20000), milliseconds(20000), milliseconds(600)};
  const std::vector<uint8_t> database = Pattern(40000);
  SqliteFilePacket packet(database);
  const std::vector<uint8_t> frame = FrameOf(packet);
  struct Case {
    const char* name;
    size_t pieces;          // the frame is sent in this many pieces ...
    milliseconds gap;       // ... this far apart
    size_t stopAfter;       // pieces sent before the host falls silent (all: none)
  };
  // Eight pieces 250 ms apart take 1750 ms in all, nearly three times the limit, yet no single gap
  // reaches 600 ms. In the second case, four pieces go out 20 ms apart and then nothing more.
  const Case cases[] = {
      {"slow but steady: 8 pieces 250 ms apart, longer than the limit in all", 8, milliseconds(250), 8},
      {"stops halfway", 8, milliseconds(20), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder("hostclient");
    const std::string path = folder.path() + "/pelmo_offline.db";
    { std::ofstream(path, std::ios::binary) << "old database"; }
    const Case* current = &c;
    ScriptedHost host(IdentifyingHost([current, &frame](ScriptedHost& h, ConnId conn, const Packet& packet) {
      if (packet.type != kCommandPacket) return;
      // The pieces go out from a task scheduled with After, so the sleeps between them happen
      // outside the request's handler.
      h.After(milliseconds(0), [current, &frame, &h, conn] {
        // The same rule as the segmented test: frame.size()/pieces + 1, so `pieces` steps cover
        // the frame, the last one shorter.
        const size_t step = frame.size() / current->pieces + 1;
        for (size_t i = 0; i < current->stopAfter; ++i) {
          if (i > 0) std::this_thread::sleep_for(current->gap);
          const size_t begin = i * step;
          const size_t end = std::min(frame.size(), begin + step);
          h.SendBytes(conn, std::vector<uint8_t>(frame.begin() + begin, frame.begin() + end));
        }
        h.journal().Add("All sent");
      });
    }));
    HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, waits);
    Connect(client, host);

    Clock::time_point start = Clock::now();
    client.RequestDatabase(folder.path());
    const milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    // In the steady case the host may still be in its loop when the client returns; waiting here
    // keeps the checks and the host's destruction after the last send.
    ASSERT_TRUE(host.journal().WaitCount("All sent", 1));
    if (c.stopAfter == c.pieces) {
      EXPECT_EQ(std::string(database.begin(), database.end()), ReadFileText(path)) << "returned after " << took.count();
      // A transfer that went on longer than its limit keeps its connection.
      EXPECT_EQ(0u, host.journal().Count("Close"));
    } else {
      // Given up one limit after the last piece, with the connection, which
      // could only read the rest past; nothing of it stays on disk.
      EXPECT_GE(took, waits.database);
      EXPECT_LT(took, kWellBeforeLongLimit);
      EXPECT_TRUE(host.journal().WaitCount("Close", 1));
      EXPECT_EQ("old database", ReadFileText(path));
      EXPECT_EQ(1u, log_.Count("W The offline database stopped arriving: given up, connection closed"));
    }
    // Either the new database replaced the old one, or the old one stayed alone; in both cases no
    // temporary file remains.
    EXPECT_EQ(1u, EntriesIn(folder.path()));
  }
}

// Runs `body` on a thread of its own that has a private mount namespace,
// with a small file system (tmpfs of `size`) mounted on `folder`: threads it
// starts (the client's kit thread) see the same mounts; nothing else does.
// false when the system does not allow it (not root).
bool WithSmallFileSystem(const std::string& folder, const std::string& size, const std::function<void()>& body) {
  bool mounted = false;
  // The body runs on a fresh thread, so that unsharing the mount namespace changes neither the
  // test's thread nor the rest of the process.
  std::thread private_thread([&] {
    // Each failing step returns with `mounted` still false, so the caller skips instead of
    // failing.
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Making every mount private first keeps the tmpfs mount below from propagating into the
    // namespace the other threads still use.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    // The tmpfs hides the folder's real contents, but only from this thread and the threads it
    // starts.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return;
    mounted = true;
    body();
  });
  // Joining makes what the thread wrote, `mounted` and the body's results, visible to the caller.
  private_thread.join();
  return mounted;
}

TEST_F(HostClientTest, ADatabaseTooLargeForTheFreeSpaceIsNotStarted) {
  TestFolder folder("hostclient");
  // 256 * 1024 = 262144 bytes, four times the 64 KiB tmpfs, so the space check must refuse before
  // anything is written.
  const std::vector<uint8_t> database = Pattern(256 * 1024);
  SqliteFilePacket packet(database);
  const std::vector<uint8_t> frame = FrameOf(packet);
  std::atomic<ConnId> requester{0};
  ScriptedHost host(IdentifyingHost([&frame, &requester](ScriptedHost& h, ConnId conn, const Packet& packet) {
    if (packet.type != kCommandPacket) return;
    // The header and a little: the client knows enough to decide.
    requester = conn;
    // Only the first 1000 bytes: the header with the database's length arrives, and the rest is
    // held back until RequestDatabase has returned.
    h.SendBytes(conn, std::vector<uint8_t>(frame.begin(), frame.begin() + 1000));
  }));
  std::string output;
  milliseconds took{0};
  bool identifiedAfter = false;
  size_t entries = 99;
  const bool ran = WithSmallFileSystem(folder.path(), "64k", [&] {
    // Built inside the body, so the client's kit thread is started from the private thread and
    // sees the tmpfs.
    HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
    client.ConnectToHost(RecordOf(host, "office"));
    Clock::time_point start = Clock::now();
    testing::internal::CaptureStdout();
    client.RequestDatabase(folder.path());
    output = testing::internal::GetCapturedStdout();
    took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    entries = EntriesIn(folder.path());
    // The rest of the frame is read past: the connection goes on.
    host.SendBytes(requester, std::vector<uint8_t>(frame.begin() + 1000, frame.end()));
    identifiedAfter = client.SendAuthorize();
  });
  // Skipped rather than failed where the mount namespace cannot be made.
  if (!ran) GTEST_SKIP() << "a private mount namespace with a small file system cannot be made here (needs root)";
  EXPECT_EQ("File Open Error\n", output);
  EXPECT_LT(took, kWellBeforeLongLimit);
  EXPECT_EQ(0u, entries);
  EXPECT_TRUE(identifiedAfter);
  // The line gives the 262144 bytes needed and then the free space, which varies with the system
  // and is left out of the match.
  EXPECT_EQ(1u, log_.CountStartingWith("E Not enough free space for the offline database in " + folder.path() +
                                       ": 262144 bytes needed, "));
}

// --- Waits ------------------------------------------------------------------

TEST_F(HostClientTest, AnOfflineLoginEndsLongBeforeAnyLimit) {
  TestFolder folder("hostclient");
  ScriptedHost host(IdentifyingHost(Serving(kResultVerified, Pattern(5000))));
  HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);

  Clock::time_point start = Clock::now();
  // Timed from before the connection: identification, heartbeat, verification and database
  // together stay under 10 s of 20 s limits only if each one ends on its answer.
  Connect(client, host);
  EXPECT_TRUE(client.SendAuthorize());
  EXPECT_EQ(kResultVerified, client.VerifyAccount(Account(true)));
  client.RequestDatabase(folder.path());
  EXPECT_LT(Clock::now() - start, kWellBeforeLongLimit);
  EXPECT_EQ(5000u, ReadFileText(folder.path() + "/pelmo_offline.db").size());
}

TEST_F(HostClientTest, AWaitEndsWhenTheConnectionEnds) {
  enum class Ending { kHostCloses, kClientStops };
  enum class Operation { kVerify, kDatabase };
  struct Case {
    const char* name;
    Operation operation;
    Ending ending;
  };
  const Case cases[] = {
      {"verification, host closes", Operation::kVerify, Ending::kHostCloses},
      {"verification, Stop from another thread", Operation::kVerify, Ending::kClientStops},
      {"database, host closes", Operation::kDatabase, Ending::kHostCloses},
      {"database, Stop from another thread", Operation::kDatabase, Ending::kClientStops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder("hostclient");
    const bool hostCloses = c.ending == Ending::kHostCloses;
    // When the case wants the host to close, any request after the identification makes it drop
    // the connection.
    ScriptedHost host(IdentifyingHost([hostCloses](ScriptedHost& h, ConnId conn, const Packet&) {
      if (hostCloses) h.Disconnect(conn);
    }));
    HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
    Connect(client, host);

    std::thread stopper;
    if (!hostCloses) {
      // Stop is called from another thread once the host's journal shows the request, so it lands
      // while the operation waits for its answer.
      stopper = std::thread([&] {
        host.journal().WaitCount(c.operation == Operation::kVerify ? "Account clerk secret 42 1" : "Command 1", 1);
        client.Stop();
      });
    }
    Clock::time_point start = Clock::now();
    if (c.operation == Operation::kVerify) {
      // 0 is what the limit would have given: an ended connection yields the same result as no
      // verdict.
      EXPECT_EQ(0, client.VerifyAccount(Account(true)));
    } else {
      client.RequestDatabase(folder.path());
      // Nothing of a database had come, so neither a file nor a temporary file exists.
      EXPECT_EQ(0u, EntriesIn(folder.path()));
    }
    EXPECT_LT(Clock::now() - start, kWellBeforeLongLimit);
    // Joined only in the Stop cases; the default-constructed thread of the other cases is not
    // joinable.
    if (stopper.joinable()) stopper.join();
    // The host found before stays current: only the heartbeat finds out.
    EXPECT_EQ(host.port(), client.CurrentHost().port);
  }
}

// --- Two callers ------------------------------------------------------------

TEST_F(HostClientTest, OperationsOfTwoThreadsRunOneAfterTheOther) {
  TestFolder folder("hostclient");
  const std::string path = folder.path() + "/pelmo_offline.db";
  // The database comes a while after its request, so that the second
  // caller arrives during the first one's wait.
  ScriptedHost host(IdentifyingHost([](ScriptedHost& h, ConnId conn, const Packet& packet) {
    if (packet.type != kCommandPacket) return;
    h.After(milliseconds(300), [&h, conn] {
      SqliteFilePacket file(Pattern(3000));
      h.Answer(conn, file, "database");
    });
  }));
  HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
  Connect(client, host);
  // Nothing runs yet, so Busy must be false before the first thread starts.
  EXPECT_FALSE(client.Busy());

  std::atomic<bool> fileThereOnReturn{false};
  std::thread first([&] {
    client.RequestDatabase(folder.path());
    fileThereOnReturn = std::filesystem::exists(path);
  });
  std::shared_ptr<void> joinFirst(nullptr, [&](void*) {
    if (!first.joinable()) return;
    client.Stop();
    first.join();
  });
  ASSERT_TRUE(host.journal().WaitCount("Command 1", 1));
  // The first thread's RequestDatabase is now inside its wait, which Busy reports.
  EXPECT_TRUE(client.Busy());
  // Its answer must not end the first caller's wait, nor the other way round.
  EXPECT_TRUE(client.SendAuthorize());
  first.join();

  // The file existed at the moment RequestDatabase returned, not only later.
  EXPECT_TRUE(fileThereOnReturn);
  EXPECT_FALSE(client.Busy());
  std::vector<std::string> events = host.journal().Events();
  // The second identification is this thread's SendAuthorize; the first is the one made by
  // Connect. It reached the host only after the database was sent, so it waited for the first
  // operation to end.
  auto sent = std::find(events.begin(), events.end(), "Sent database");
  auto second = std::find(std::next(std::find(events.begin(), events.end(), "Authorize VANTUCLIENT")), events.end(),
                          "Authorize VANTUCLIENT");
  ASSERT_NE(events.end(), sent);
  ASSERT_NE(events.end(), second);
  EXPECT_LT(sent - events.begin(), second - events.begin());
}

// Runs `duringWait` once, inside the next wait on the waiting thread: what
// the main thread's pump does with an event that calls the client.
class ReentrantPump : public WaitPump {
 public:
  std::function<void()> duringWait;

  // std::exchange empties `duringWait` before the hook runs, so only the first wait after it was
  // set runs it, and a nested call's own wait does not run it again. The hook runs before the real
  // wait starts, while the outer operation is still in progress.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds max) override {
    if (std::function<void()> hook = std::exchange(duringWait, nullptr)) hook();
    return inner_.WaitUntil(done, max);
  }
  // Wakeups go to the inner pump, which does the actual waiting.
  void Notify() override { inner_.Notify(); }

 private:
  SleepingWaitPump inner_;
};

TEST_F(HostClientTest, NestedCallOnTheWaitingThreadIsRefusedAtOnce) {
  TestFolder folder("hostclient");
  struct Case {
    const char* name;
    std::function<std::string(HPSocketClient&)> call;
    std::string expected;
  };
  const std::string folderPath = folder.path();
  // Each nested call paired with what it must give when refused: the operation's failure result,
  // or for ConnectToHosts the earlier host staying current.
  const Case cases[] = {
      {"SendAuthorize", [](HPSocketClient& c) { return c.SendAuthorize() ? "true" : "false"; }, "false"},
      {"VerifyAccount", [](HPSocketClient& c) { return std::to_string(c.VerifyAccount(Account(true))); }, "0"},
      {"RequestDatabase",
       [folderPath](HPSocketClient& c) {
         c.RequestDatabase(folderPath);
         return std::to_string(EntriesIn(folderPath));
       },
       "0"},
      {"ConnectToHosts",
       [](HPSocketClient& c) {
         // A closed port: had the nested search run, no host would have answered and CurrentHost
         // would be empty instead of "office".
         c.ConnectToHosts({HostRecord{"127.0.0.1", ClosedLoopbackPort(), "other"}});
         return c.CurrentHost().identity;
       },
       "office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(IdentifyingHost(Serving(kResultWrongPassword, Pattern(10))));
    ReentrantPump pump;
    // Each case needs its own pump, so that the hook runs inside this client's wait.
    HPSocketClient client(pump, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
    Connect(client, host);
    // Cleared after connecting, so the warning count below sees only the nested call.
    log_.Clear();

    std::string nested;
    bool busyInside = false;
    pump.duringWait = [&] {
      // Read inside the outer wait, where an operation is in progress.
      busyInside = client.Busy();
      nested = c.call(client);
    };
    Clock::time_point start = Clock::now();
    EXPECT_EQ(kResultWrongPassword, client.VerifyAccount(Account(true)));  // the outer call is undisturbed
    EXPECT_LT(Clock::now() - start, kWellBeforeLongLimit);

    EXPECT_TRUE(busyInside);
    EXPECT_EQ(c.expected, nested);
    EXPECT_EQ(1u, log_.Count(std::string("W Host client busy: ") + c.name +
                             " refused inside another operation on the same thread"));
    // Nothing of the nested call reached the host.
    std::vector<std::string> events = host.journal().Events();
    // One identification, one verification, no database command and a single accepted connection:
    // the nested call sent nothing and connected nowhere.
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "Authorize VANTUCLIENT"));
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "Account clerk secret 42 1"));
    EXPECT_EQ(0, std::count(events.begin(), events.end(), "Command 1"));
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "Accept"));
  }
}

// --- Trace ------------------------------------------------------------------

TEST_F(HostClientTest, TraceLinesAndBufferWarnings) {
  TestFolder folder("hostclient");
  ScriptedHost host(IdentifyingHost(Serving(kResultVerified, Pattern(100))));
  HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kShortWaits);
  const std::string port = std::to_string(host.port());

  Connect(client, host);
  EXPECT_EQ(kResultVerified, client.VerifyAccount(Account(true)));
  client.RequestDatabase(folder.path());
  client.Stop();
  // An address that cannot be parsed fails to start, with Invalid argument (22). The next attempt
  // is numbered 2, so this one took no connection id.
  client.ConnectToHost(HostRecord{"not-an-address", 8136, "bad"});
  // A closed loopback port: the attempt starts as connection 2, ends in OnError, and the
  // identification send on it fails.
  client.ConnectToHost(HostRecord{"127.0.0.1", ClosedLoopbackPort(), "closed"});

  // 106 bytes is the 100-byte database plus its 6-byte header. Lines about a connection carry its
  // id in parentheses or brackets.
  const std::vector<std::string> expected = {
      "I $ Client Starting ... --> (127.0.0.1 : " + port + ")",
      "I $ (1) Send OK --> Connect success",
      "I $ (1) Send OK --> Success Send",
      "I $ (1) Send OK --> Success Verify",
      "I $ (1) Send OK --> Account success Verify",
      "I $ (1) Send OK --> Request sqlite file success",
      "I   > [ 1, OnSend ] -> (18 bytes)",     // AuthorizePacket "VANTUCLIENT"
      "I   > [ 1, OnReceive ] -> (16 bytes)",  // AuthorizePacket "VANTUHOST"
      "I   > [ 1, OnReceive ] -> (9 bytes)",   // ReceiptPacket
      "I   > [ 1, OnReceive ] -> (106 bytes)",  // the database
      "I $ Client Stopping ... --> (1)",
      "I   > [ 1, OnClose ]",
      "I $ Client Start Fail --> Invalid argument (22)",
      "I   > [ 2, OnError ] -> OP: 2, CODE: 111",
      "I $ (2) Send Fail --> Send Data Error (107)",
      "W Have found bytebuffer",  // on the first receive of the connection
      "W Not found bytebuffer",   // Stop after OnClose dropped the buffer
  };
  // At least once rather than exactly once, since a line may come from more than one step.
  for (const std::string& line : expected) EXPECT_LE(1u, log_.Count(line)) << line;
  // The local port varies, so only the prefix is matched.
  EXPECT_EQ(1u, log_.CountStartingWith("I   > [ 1, OnConnect ] -> local address: 127.0.0.1:"));
}

// A host that sends its frames a byte at a time cannot make the client log
// a line per read.
TEST_F(HostClientTest, LogLinesComePerFrameNotPerRead) {
  TestFolder folder("hostclient");
  const std::vector<uint8_t> database = Pattern(40);
  ScriptedHost host(IdentifyingHost([&database](ScriptedHost& h, ConnId conn, const Packet& packet) {
    std::vector<uint8_t> frame;
    if (packet.type == kAccountPacket) {
      ReceiptPacket verdict(kReceiptForVerification, kResultVerified);
      frame = FrameOf(verdict);
    } else if (packet.type == kCommandPacket) {
      SqliteFilePacket file(database);
      frame = FrameOf(file);
    }
    // Each frame goes out one byte per send, 2 ms apart, from a task that runs after the script
    // returns.
    h.After(milliseconds(0), [&h, conn, frame] {
      for (uint8_t byte : frame) {
        h.SendBytes(conn, {byte});
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
  }));
  HPSocketClient client(pump_, HostFrameReader::kDefaultMaxDatabaseFrame, kLongWaits);
  Connect(client, host);
  // Cleared after Connect, so the connection's first receive and its "Have found bytebuffer"
  // warning come before the counted lines.
  log_.Clear();
  EXPECT_EQ(kResultVerified, client.VerifyAccount(Account(true)));
  client.RequestDatabase(folder.path());
  EXPECT_EQ(std::string(database.begin(), database.end()), ReadFileText(folder.path() + "/pelmo_offline.db"));

  // Two lines for two frames, though each arrived in many reads: 9 bytes for the receipt, and 46
  // for the 40-byte database plus its 6-byte header.
  EXPECT_EQ(2u, log_.CountStartingWith("I   > [ 1, OnReceive ]"));
  EXPECT_EQ(1u, log_.Count("I   > [ 1, OnReceive ] -> (9 bytes)"));
  EXPECT_EQ(1u, log_.Count("I   > [ 1, OnReceive ] -> (46 bytes)"));
  EXPECT_EQ(0u, log_.Count("W Have found bytebuffer")) << "said once, on the connection's first receive";
}

}  // namespace
}  // namespace vantu
