/*
 * Tests ServiceShell with a FakeUnit whose answers are scripted through a shared Probe, which also
 * journals every call the shell makes. A LogCapture sink collects the shell's log lines, and
 * FastTimetable shortens every delay. Each test starts the shell, waits for journal counts or
 * logged intervals for at most kPatience, stops the shell, and then checks the mode, the reported
 * states, the order of events and the reconnect ladder. The Probe is held by the fixture and by
 * each unit, so it outlives the unit and can record the unit's destruction.
 */
#include "host/shell/ServiceShell.h"

#include "testing/EventJournal.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantu {
namespace {

using Millis = std::chrono::milliseconds;

// Bound for waits that succeed within milliseconds; reaching it fails the test.
constexpr auto kPatience = std::chrono::seconds(20);
// Lets a faulty stop show itself; a correct one passes however long it lasts.
constexpr auto kHint = std::chrono::milliseconds(50);

// The system's timetable divided by 1000: the ladder 20000, 25000, ...
// 120000 ms becomes 20, 25, ... 120 ms.
ShellTimetable FastTimetable() {
  // Each failed login raises the interval before it is logged, so the first logged interval is 15
  // + 5 = 20 ms, the next is 25 ms, and the ladder is capped at 120 ms.
  ShellTimetable times;
  times.firstDue = Millis(5);
  times.checkPeriod = Millis(60);
  times.reconnectFirst = Millis(15);
  times.reconnectStep = Millis(5);
  times.reconnectMax = Millis(120);
  return times;
}

// Everything the fake unit does and is told to answer; outlives the unit.
class Probe : public EventJournal {
 public:
  Probe() : EventJournal(kPatience) {}

  // Answers: scripted first, then the later value.
  std::deque<int> logins;
  int laterLogins = kHostNetworkError;
  std::deque<int> checks;
  int laterChecks = kHostOk;
  bool status = false;
  // When set, a check waits here until the test opens it.
  std::function<void()> checkGate;

  // Returns the front of the script, or `later` once the script is empty. Example: logins
  // {kHostOk} with laterLogins kHostNetworkError gives ok once and network errors after that. The
  // lock is needed because the unit is called both on the controlling thread and on the shell's
  // timer thread.
  int Next(std::deque<int>& script, int later) {
    std::lock_guard<std::mutex> lock(mu_);
    if (script.empty()) return later;
    int result = script.front();
    script.pop_front();
    return result;
  }

  // callsInProgress counts the HostLogin and CheckHostExists calls still running. The unit's
  // destructor sets destroyedDuringCall when it runs while that count is above zero.
  std::atomic<int> callsInProgress{0};
  std::atomic<bool> destroyedDuringCall{false};

 private:
  std::mutex mu_;
};

class FakeUnit : public HostUnit {
 public:
  explicit FakeUnit(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  ~FakeUnit() override {
    if (probe_->callsInProgress > 0) probe_->destroyedDuringCall = true;
    probe_->Add("destroyed");
  }
  // The Call guard keeps the login counted as in progress until the answer has been returned.
  int HostLogin() override {
    Call call(*probe_);
    probe_->Add("HostLogin");
    return probe_->Next(probe_->logins, probe_->laterLogins);
  }
  int CheckHostExists() override {
    Call call(*probe_);
    probe_->Add("CheckHostExists");
    // The gate is entered after "CheckHostExists" is journaled and before "CheckHostExists
    // returns", so a test can hold the shell's callback inside the unit.
    if (probe_->checkGate) probe_->checkGate();
    int result = probe_->Next(probe_->checks, probe_->laterChecks);
    probe_->Add("CheckHostExists returns");
    return result;
  }
  bool ReadStatus() override {
    probe_->Add("ReadStatus");
    return probe_->status;
  }
  bool StartServer() override {
    probe_->Add("StartServer");
    return true;
  }
  void StopServer() override { probe_->Add("StopServer"); }

 private:
  // A scoped counter: it raises callsInProgress on construction and lowers it on destruction, so a
  // call counts as in progress for its whole body.
  struct Call {
    explicit Call(Probe& p) : probe(p) { ++probe.callsInProgress; }
    ~Call() { --probe.callsInProgress; }
    Probe& probe;
  };
  std::shared_ptr<Probe> probe_;
};

// Collects the shell's log lines.
class LogCapture : public google::LogSink {
 public:
  // Appends the line and wakes WaitIntervals, which rechecks its count after every new line.
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(message, length);
    changed_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  bool Has(const std::string& line) {
    std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The intervals of "Reconnect failure, reconnect after: <ms>", in order.
  std::vector<long> ReconnectIntervals() {
    std::lock_guard<std::mutex> lock(mu_);
    return IntervalsLocked();
  }
  // Returns false if fewer than `count` reconnect failures have been logged within kPatience.
  bool WaitIntervals(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return IntervalsLocked().size() >= count; });
  }

 private:
  // Expects mu_ to be held. Parses the number after the prefix of each matching line; the bare
  // "Reconnect" line does not match the prefix.
  std::vector<long> IntervalsLocked() const {
    const std::string prefix = "Reconnect failure, reconnect after: ";
    std::vector<long> intervals;
    for (const auto& line : lines_) {
      if (line.compare(0, prefix.size(), prefix) == 0) intervals.push_back(std::stol(line.substr(prefix.size())));
    }
    return intervals;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class ServiceShellTest : public ::testing::Test {
 protected:
  void SetUp() override { google::AddLogSink(&log_); }
  // The shell is destroyed first, so its Stop, and any callback that Stop waits for, finishes
  // logging while the sink is still registered.
  void TearDown() override {
    shell_.reset();
    google::RemoveLogSink(&log_);
  }

  // The factory captures the probe that is current at this moment, so each case's units report to
  // that case's Probe. States arrive only from Start and Stop, which this thread calls.
  void MakeShell() {
    std::shared_ptr<Probe> probe = probe_;
    shell_ = std::make_unique<ServiceShell>(
        [probe] { return std::make_unique<FakeUnit>(probe); },
        [this](ServiceState state) { states_.push_back(state); }, FastTimetable());
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  std::vector<ServiceState> states_;  // reported on the test's thread only
  LogCapture log_;
  std::unique_ptr<ServiceShell> shell_;
};

// Only kHostOk, or kHostNetworkError with a registered status, leads to serving; kHostDataError
// reconnects even when the status says registered.
TEST_F(ServiceShellTest, StartDecidesBetweenServingAndReconnecting) {
  struct Case {
    int login;
    bool registered;
    HostMode expected;
  } cases[] = {
      {kHostOk, false, HostMode::kServing},
      {kHostNetworkError, true, HostMode::kServing},  // unreachable but registered
      {kHostNetworkError, false, HostMode::kReconnecting},
      {kHostDataError, true, HostMode::kReconnecting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("login " + std::to_string(c.login) + " registered " + std::to_string(c.registered));
    probe_ = std::make_shared<Probe>();
    probe_->logins = {c.login};
    probe_->status = c.registered;
    MakeShell();
    shell_->Start();
    EXPECT_EQ(shell_->mode(), c.expected);
    if (c.expected == HostMode::kServing) {
      EXPECT_EQ(probe_->Count("StartServer"), 1u);
      // Two checks prove the check timer repeats: the first runs at 5 ms and the second one period
      // later, at 65 ms.
      EXPECT_TRUE(probe_->WaitCount("CheckHostExists", 2));  // the check timer repeats
    } else {
      EXPECT_TRUE(log_.Has("First host test failure, create reconnect timer"));
      // Three logins are the one in Start plus two retries by the reconnect timer.
      EXPECT_TRUE(probe_->WaitCount("HostLogin", 3));  // the reconnect timer retries
      EXPECT_EQ(probe_->Count("StartServer"), 0u);
      EXPECT_EQ(probe_->Count("CheckHostExists"), 0u);
    }
    shell_->Stop();
    EXPECT_EQ(shell_->mode(), HostMode::kStopped);
    EXPECT_EQ(probe_->Count("destroyed"), 1u);
    // No server was started in reconnecting mode; one start for serving.
    EXPECT_EQ(probe_->Count("StartServer"), c.expected == HostMode::kServing ? 1u : 0u);
    shell_.reset();
  }
}

TEST_F(ServiceShellTest, ReportsServiceStatesInOrder) {
  probe_->logins = {kHostOk};
  MakeShell();
  shell_->Start();
  shell_->Stop();
  // Returns at once because stopping_ is already set, so no state is reported twice.
  shell_->Stop();  // a second stop does nothing
  EXPECT_EQ(states_, (std::vector<ServiceState>{ServiceState::kStartPending, ServiceState::kRunning,
                                                 ServiceState::kStopPending, ServiceState::kStopped}));
  EXPECT_TRUE(log_.Has("VantuService Stop"));
  // Teardown: the servers stop before the unit goes.
  std::vector<std::string> events = probe_->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "StopServer");
  EXPECT_EQ(events.back(), "destroyed");
}

// Trace: Start logs in and serves. The first check's network error changes nothing. The second
// check's data error stops the server and arms the reconnect timer, and from then on every login
// falls back to laterLogins, a network error. CheckHostExists runs exactly twice because the
// failing check deletes its own timer.
TEST_F(ServiceShellTest, FailedCheckStopsServerAndClimbsReconnectLadder) {
  probe_->logins = {kHostOk};
  probe_->checks = {kHostNetworkError, kHostDataError};  // unreachable changes nothing
  MakeShell();
  shell_->Start();
  ASSERT_TRUE(log_.WaitIntervals(23));
  shell_->Stop();

  EXPECT_TRUE(log_.Has("Reconnect"));
  EXPECT_EQ(probe_->Count("CheckHostExists"), 2u);
  EXPECT_EQ(probe_->Count("StartServer"), 1u);
  EXPECT_EQ(probe_->Count("StopServer"), 2u);  // the failed check, then the stop
  std::vector<long> intervals = log_.ReconnectIntervals();
  ASSERT_GE(intervals.size(), 23u);
  // After f failures the interval is min(15 + 5f, 120). Seven failures give 50, and twenty-one
  // give 15 + 105 = 120, the cap, which holds from then on.
  for (size_t failures = 1; failures <= intervals.size(); ++failures) {
    long expected = std::min<long>(15 + 5 * static_cast<long>(failures), 120);
    EXPECT_EQ(intervals[failures - 1], expected) << "after " << failures << " failures";
  }
  EXPECT_EQ(intervals[7 - 1], 50);
  EXPECT_EQ(intervals[21 - 1], 120);
}

// Trace: Start gets a data error and reconnects from 15 ms. The network error logs 20 and the data
// error logs 25. The ok login serves and arms the check timer, whose data error stops the server
// and resets the interval to 15. The next failure, a network error from laterLogins, logs 15 + 5 =
// 20.
TEST_F(ServiceShellTest, SuccessfulReconnectServesAndLaterFallbackRestartsLadder) {
  probe_->logins = {kHostDataError, kHostNetworkError, kHostDataError, kHostOk};
  probe_->checks = {kHostDataError};
  MakeShell();
  shell_->Start();
  EXPECT_EQ(shell_->mode(), HostMode::kReconnecting);
  ASSERT_TRUE(log_.WaitIntervals(3));
  shell_->Stop();

  std::vector<long> intervals = log_.ReconnectIntervals();
  ASSERT_GE(intervals.size(), 3u);
  EXPECT_EQ(intervals[0], 20);
  EXPECT_EQ(intervals[1], 25);
  EXPECT_EQ(intervals[2], 20);  // reset when the failed check brought reconnecting back
  EXPECT_EQ(probe_->Count("StartServer"), 1u);
  EXPECT_EQ(probe_->Count("CheckHostExists"), 1u);
}

// The gate holds the first check inside the unit while Stop runs on another thread. Stop must wait
// in DeleteTimer for that callback before it destroys the unit. When the gate opens, the data
// error makes the callback stop the server, but it then sees stopping_ and returns without arming
// the reconnect timer or logging "Reconnect".
TEST_F(ServiceShellTest, StopWaitsForCheckInProgressBeforeDestroyingUnit) {
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  probe_->logins = {kHostOk};
  probe_->checks = {kHostDataError};  // would start the reconnect loop, but the stop wins
  probe_->checkGate = [&] {
    std::unique_lock<std::mutex> lock(gateMu);
    gateCv.wait(lock, [&] { return open; });
  };
  MakeShell();
  shell_->Start();
  ASSERT_TRUE(probe_->WaitCount("CheckHostExists", 1));

  std::thread stopper([&] { shell_->Stop(); });
  // Gives a stop that does not wait time to destroy the unit; a correct stop is still blocked here
  // whatever the delay.
  std::this_thread::sleep_for(kHint);
  EXPECT_EQ(probe_->Count("destroyed"), 0u);
  {
    std::lock_guard<std::mutex> lock(gateMu);
    open = true;
  }
  gateCv.notify_all();
  stopper.join();

  EXPECT_FALSE(probe_->destroyedDuringCall);
  std::vector<std::string> events = probe_->Events();
  // The index of the first matching event, or events.size() when the event is absent; the ASSERT
  // below needs "destroyed" to have been found.
  auto position = [&](const char* event) { return std::find(events.begin(), events.end(), event) - events.begin(); };
  ASSERT_LT(position("destroyed"), static_cast<long>(events.size()));
  EXPECT_LT(position("CheckHostExists returns"), position("destroyed"));
  EXPECT_FALSE(log_.Has("Reconnect"));
  EXPECT_EQ(probe_->Count("HostLogin"), 1u);
}

// The factory returns null on its first call, so Start has no unit: its login counts as a network
// error with no registration, and it reconnects. The first reconnect callback calls the factory
// again, gets a FakeUnit, logs in with laterLogins kHostOk and starts serving.
TEST_F(ServiceShellTest, MissingUnitIsCreatedByReconnectTimer) {
  std::shared_ptr<Probe> probe = probe_;
  int made = 0;
  probe_->laterLogins = kHostOk;
  shell_ = std::make_unique<ServiceShell>(
      [probe, &made]() -> std::unique_ptr<HostUnit> {
        // The first attempt fails, as when the unit cannot be made at start.
        if (made++ == 0) return nullptr;
        return std::make_unique<FakeUnit>(probe);
      },
      [](ServiceState) {}, FastTimetable());
  shell_->Start();
  EXPECT_EQ(shell_->mode(), HostMode::kReconnecting);
  ASSERT_TRUE(probe_->WaitCount("StartServer", 1));
  EXPECT_EQ(shell_->mode(), HostMode::kServing);
  shell_->Stop();
  EXPECT_EQ(probe_->Count("destroyed"), 1u);
}

}  // namespace
}  // namespace vantu
