/*
 * Tests BroadcastClient against its inputs and peers: how destinations come from adapter
 * addresses, a ProbeAddresses setting or both, and how Probe behaves against scripted UDP sockets,
 * a real BroadcastServer on loopback, and a server in another network namespace. FakeHost binds a
 * loopback socket on a system-chosen port, answers a fixed script on a thread of its own and hands
 * back every probe datagram it saw, so tests can count the probes a client sent. Answer may be
 * called at most once per FakeHost, since a second assignment to a joinable thread terminates the
 * process, and Probes belongs after the client is done.
 */
#include "discovery/BroadcastClient.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/BroadcastServer.h"
#include "testing/LogCapture.h"
#include "testing/TestNetnsPair.h"

namespace vantu {
namespace {

// Appends one zero byte, since probe and answer texts travel with their terminator.
std::string WithZero(const std::string& text) { return text + std::string(1, '\0'); }

AdapterInfo Adapter(const std::string& ip, const std::string& mask) {
  AdapterInfo adapter;
  adapter.name = "eth";
  adapter.ip = ip;
  adapter.mask = mask;
  return adapter;
}

struct DestinationCase {
  std::vector<AdapterInfo> adapters;
  std::vector<BroadcastDestination> expected;
};

TEST(BroadcastClientTest, BuildsDirectedBroadcastDestinations) {
  const std::vector<DestinationCase> cases = {
      {{Adapter("192.168.1.20", "255.255.255.0")}, {{"192.168.1.255", 8436}}},
      {{}, {{"255.255.255.255", 8436}}},
      {{Adapter("0.0.0.0", "0.0.0.0")}, {{"255.255.255.255", 8436}}},
      {{Adapter("10.1.2.3", "255.0.0.0"), Adapter("0.0.0.0", "0.0.0.0"),
        Adapter("172.16.5.4", "255.255.240.0")},
       {{"10.255.255.255", 8436}, {"172.16.15.255", 8436}}},
      {{Adapter("192.168.7.9", "255.255.255.255")}, {{"192.168.7.9", 8436}}},
      {{Adapter("not an address", "255.255.255.0")}, {{"255.255.255.255", 8436}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The case index is streamed on failure, as the cases have no names.
    EXPECT_EQ(cases[i].expected, BroadcastClient::BuildDestinations(cases[i].adapters)) << i;
  }
  // An explicit port replaces 8436 in every destination.
  std::vector<BroadcastDestination> other = {{"192.168.1.255", 9000}};
  EXPECT_EQ(other,
            BroadcastClient::BuildDestinations({Adapter("192.168.1.20", "255.255.255.0")}, 9000));
}

TEST(BroadcastClientTest, ProbeAddressListKeepsValidAddressesInOrder) {
  // Entries are split on commas and trimmed; hostnames, out-of-range octets and empty entries are
  // dropped while valid ones keep their order, and a list joined with ';' yields nothing.
  struct Case {
    const char* list;
    std::vector<std::string> addresses;
  } cases[] = {
      {"", {}},
      {"127.0.0.1", {"127.0.0.1"}},
      {" 10.0.0.2 ,127.0.0.1", {"10.0.0.2", "127.0.0.1"}},
      {"host.example,300.1.1.1,,10.1.2.3", {"10.1.2.3"}},
      {"10.0.0.1;10.0.0.2", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const BroadcastDestination& d : BroadcastClient::ParseAddressList(c.list, 9000)) {
      // Every parsed destination carries the port passed in.
      EXPECT_EQ(d.port, 9000);
      got.push_back(d.address);
    }
    EXPECT_EQ(got, c.addresses) << c.list;
  }
}

TEST(BroadcastClientTest, ASettingWithoutAnAddressFallsBackToBroadcastWithAnError) {
  const std::vector<AdapterInfo> adapters = {Adapter("192.168.1.20", "255.255.255.0")};
  const std::vector<BroadcastDestination> broadcast = {{"192.168.1.255", 8436}};
  // setting is the raw ProbeAddresses text; error says whether exactly one ERROR line naming that
  // text is expected.
  struct Case {
    const char* setting;
    std::vector<BroadcastDestination> expected;
    bool error;
  } cases[] = {
      {"", broadcast, false},  // no setting: broadcast, as always
      {"127.0.0.1", {{"127.0.0.1", 8436}}, false},
      {"host.example, 10.1.2.3", {{"10.1.2.3", 8436}}, false},  // one usable entry is enough
      {"host.example", broadcast, true},
      {" , ;", broadcast, true},
      {"10.0.0.1;10.0.0.2", broadcast, true},
  };
  for (const Case& c : cases) {
    // A fresh LogCapture per case, so the errors counted belong to this SearchDestinations call
    // alone.
    LogCapture log;
    EXPECT_EQ(c.expected, BroadcastClient::SearchDestinations(c.setting, adapters)) << c.setting;
    const std::vector<std::string> errors = log.Errors();
    if (c.error) {
      ASSERT_EQ(1u, errors.size()) << c.setting;
      EXPECT_EQ(std::string("The setting ProbeAddresses names no IPv4 address (\"") + c.setting +
                    "\"): searching by broadcast instead",
                errors[0]);
    } else {
      EXPECT_TRUE(errors.empty()) << c.setting;
    }
  }
}

TEST(BroadcastClientTest, EachClientBuildsTheSameListAfresh) {
  std::vector<AdapterInfo> adapters;
  // The expectation is built from the machine's real adapters, so the test holds on any host; each
  // default-constructed client must match it.
  ListAdapters(&adapters);
  std::vector<BroadcastDestination> expected = BroadcastClient::BuildDestinations(adapters);
  BroadcastClient first;
  BroadcastClient second;
  EXPECT_EQ(expected, first.destinations());
  EXPECT_EQ(expected, second.destinations());
}

// A UDP socket on 127.0.0.1 standing in for a host, answering with a script.
class FakeHost {
 public:
  FakeHost() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  }
  ~FakeHost() {
    // Joins before closing so the answering thread never polls a closed descriptor.
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  BroadcastDestination destination() const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return {"127.0.0.1", ntohs(local.sin_port)};
  }

  // Answers the next probes with `answers`, one each, on a thread of its own.
  void Answer(std::vector<std::string> answers) {
    // answers is captured by value, so the caller's vector may go away. Each answer waits up to 20
    // s for a probe, and the thread ends early when none comes or the receive fails.
    thread_ = std::thread([this, answers] {
      for (const std::string& answer : answers) {
        pollfd wait = {fd_, POLLIN, 0};
        if (poll(&wait, 1, 20000) != 1) return;
        char buffer[256];
        sockaddr_in sender{};
        socklen_t length = sizeof(sender);
        ssize_t got =
            recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (got < 0) return;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          probes_.emplace_back(buffer, static_cast<size_t>(got));
        }
        // The answer goes to the sender's own address and port, which is the client's probing
        // socket.
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender), length);
      }
    });
  }

  // Waits for the answering thread, then takes every probe that is still
  // queued without an answer.
  std::vector<std::string> Probes() {
    // After the join only this thread touches probes_, so the drain below needs no lock.
    if (thread_.joinable()) thread_.join();
    char buffer[256];
    ssize_t got;
    // MSG_DONTWAIT makes recv fail once the queue is empty, ending the loop; what it collects
    // arrived after the script ran out, or without one.
    while ((got = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0) {
      probes_.emplace_back(buffer, static_cast<size_t>(got));
    }
    return probes_;
  }

 private:
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> probes_;
};

struct AnswerCase {
  std::string answer;
  // The port hostPort() is expected to report.
  int port;
};

TEST(BroadcastClientTest, TakesAnyAnswerWithAColon) {
  // Any answer with ':' is taken and the number after it becomes the port: the "Error Key" tag and
  // port 0 pass, and "junk:42" counts though it has no zero byte.
  const std::vector<AnswerCase> cases = {
      {WithZero("VANTUHOST:8136"), 8136},
      {WithZero("Error Key:8136"), 8136},  // the tag is not checked
      {WithZero("VANTUHOST:0"), 0},
      {"junk:42", 42},
  };
  for (const AnswerCase& c : cases) {
    FakeHost host;
    host.Answer({c.answer});
    BroadcastClient client({host.destination()});
    EXPECT_TRUE(client.Probe());
    EXPECT_EQ("127.0.0.1", client.hostAddress()) << c.answer;
    EXPECT_EQ(c.port, client.hostPort()) << c.answer;
    // Exactly one probe reached the host, so a usable first answer ends the search.
    EXPECT_EQ(std::vector<std::string>{WithZero("VANTUCLIENT")}, host.Probes());
  }
}

// Answers without ":" and answers too long for the buffer do not count;
// the client probes again and takes the next good answer.
TEST(BroadcastClientTest, SkipsUnusableAnswers) {
  FakeHost host;
  // The first answer lacks ':', the 200 colons exceed the client's receive limit, and only the
  // third is taken, after three probes.
  host.Answer({WithZero("VANTUHOST"), std::string(200, ':'), WithZero("VANTUHOST:9000")});
  BroadcastClient client({host.destination()});
  EXPECT_TRUE(client.Probe());
  EXPECT_EQ("127.0.0.1", client.hostAddress());
  EXPECT_EQ(9000, client.hostPort());
  EXPECT_EQ(3u, host.Probes().size());
}

TEST(BroadcastClientTest, NoHostMeansFivePassesAndAnEmptyAddress) {
  FakeHost silent;
  BroadcastClient client({silent.destination()});
  // Probe returns true even when nobody answers; the empty hostAddress is what shows that no host
  // was found, after five probes to the single destination.
  EXPECT_TRUE(client.Probe());
  EXPECT_EQ("", client.hostAddress());
  EXPECT_EQ(std::vector<std::string>(5, WithZero("VANTUCLIENT")), silent.Probes());
}

TEST(BroadcastClientTest, FindsALoopbackServerOnEveryProbe) {
  BroadcastServer::SetPort(8136);
  // Port 0 lets the system choose the UDP port; the TCP port announced is the 8136 set above.
  BroadcastServer server(0);
  ASSERT_TRUE(server.Start());
  FakeHost silent;  // tried first on every probe, never answers
  std::vector<BroadcastDestination> destinations = {silent.destination(),
                                                    {"127.0.0.1", server.LocalPort()}};
  BroadcastClient client(destinations);
  // Over two rounds the destination list stays as constructed, and the silent host gets one probe
  // per round.
  for (int probe = 0; probe < 2; ++probe) {
    EXPECT_TRUE(client.Probe());
    EXPECT_EQ("127.0.0.1", client.hostAddress());
    EXPECT_EQ(8136, client.hostPort());
    EXPECT_EQ(destinations, client.destinations());
  }
  EXPECT_EQ(2u, silent.Probes().size());  // one per probe: the list did not grow
}

// Every host answers every probe: hosts tried already (refused for their
// keys) are read past, and the next host's answer counts.
TEST(BroadcastClientTest, AnswersOfHostsTriedAlreadyAreReadPast) {
  BroadcastServer::SetPort(8136);
  BroadcastServer first(0);
  ASSERT_TRUE(first.Start());
  FakeHost second;
  second.Answer({WithZero("VANTUHOST:9000"), WithZero("VANTUHOST:9000")});
  // Both reached by one probe each, the first host answering first.
  const std::vector<BroadcastDestination> destinations = {{"127.0.0.1", first.LocalPort()}, second.destination()};
  BroadcastClient client(destinations);
  ASSERT_TRUE(client.Probe());
  ASSERT_EQ(8136, client.hostPort());
  // The argument lists hosts, by address and announced port, to refuse: an answer announcing one
  // of them is read past and the next answer is taken.
  EXPECT_TRUE(client.Probe({{"127.0.0.1", 8136}}));
  EXPECT_EQ("127.0.0.1", client.hostAddress());
  EXPECT_EQ(9000, client.hostPort());
  // With both tried, nobody is left.
  EXPECT_TRUE(client.Probe({{"127.0.0.1", 8136}, {"127.0.0.1", 9000}}));
  EXPECT_EQ("", client.hostAddress());
}

// A real broadcast: the host answers in one network namespace, the terminal
// probes its directed broadcast address from another, over a veth pair;
// also when the setting ProbeAddresses is there but names no address.
TEST(BroadcastDiscoveryTest, TerminalFindsHostByBroadcastAcrossALink) {
  TestNetnsPair pair("10.213.7.1/24", "10.213.7.2/24");
  if (!pair.failure().empty()) {
    GTEST_SKIP() << "network namespaces cannot be made here: " << pair.failure();
  }
  // The host child returns 1 when the discovery port cannot be bound; "ready" tells the parent it
  // is listening, and it serves until the parent closes its input.
  auto host = pair.Fork(0, [](int out, int in) {
    BroadcastServer::SetPort(8136);
    BroadcastServer server;  // the real UDP port
    if (!server.Start()) return 1;
    TestNetnsPair::WriteLine(out, "ready");
    TestNetnsPair::WaitForInputEnd(in);
    server.Stop();
    return 0;
  });
  ASSERT_NE(nullptr, host);
  ASSERT_EQ("ready", host->ReadLine());

  // An empty setting and one naming only a hostname must both broadcast; the hostname case goes
  // through the logged fallback.
  for (const char* setting : {"", "host.example"}) {
    SCOPED_TRACE(setting);
    auto terminal = pair.Fork(1, [setting](int out, int) {
      BroadcastClient client = BroadcastClient::ForSetting(setting);
      std::string destinations;
      for (const BroadcastDestination& d : client.destinations()) {
        destinations += d.address + ":" + std::to_string(d.port) + " ";
      }
      TestNetnsPair::WriteLine(out, destinations);
      if (!client.Probe()) return 1;
      TestNetnsPair::WriteLine(out, client.hostAddress() + ":" + std::to_string(client.hostPort()));
      return 0;
    });
    ASSERT_NE(nullptr, terminal);
    // The single destination is the link's directed broadcast at 8436, the port the
    // default-constructed server listens on, since the probe reaches it.
    EXPECT_EQ("10.213.7.255:8436 ", terminal->ReadLine());
    // The address comes from the answer's source and the port from the text announced through
    // SetPort.
    EXPECT_EQ("10.213.7.1:8136", terminal->ReadLine());
    EXPECT_EQ(0, terminal->Wait());
  }
  // Closing its input ends the host child's wait, so it stops the server and exits with 0.
  host->CloseInput();
  EXPECT_EQ(0, host->Wait());
}

}  // namespace
}  // namespace vantu
