/*
 * Tests TimerQueue through callbacks that record events in a Journal, with every wait bounded by
 * kPatience. Gate holds a callback in progress so a test can show that DeleteTimer and the
 * destructor wait for it. Where a test must show that something did not fire, it waits for a later
 * one-shot marker timer, since callbacks run one at a time on the worker.
 */
#include "platform/TimerQueue.h"

#include "testing/EventJournal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantu {
namespace {

using Millis = TimerQueue::Millis;

// Generous bound for waits that succeed in milliseconds; reaching it fails the
// test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(10);
// A pause that lets a faulty implementation show itself; a correct one passes
// whatever the pause really lasts.
constexpr auto kHint = std::chrono::milliseconds(50);

// Records events from callbacks and lets the test wait for them.
class Journal : public EventJournal {
 public:
  Journal() : EventJournal(kPatience) {}
};

// A gate a callback waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate covers an Open that came before Pass as well as spurious wakeups.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class TimerQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = TimerQueue::Create();
    ASSERT_NE(queue_, nullptr);
  }
  TimerQueue::Callback Record(const std::string& event) {
    // The event is captured by value, since the callback runs long after Record returns.
    return [this, event] { journal_.Add(event); };
  }

  Journal journal_;
  std::unique_ptr<TimerQueue> queue_;
};

TEST_F(TimerQueueTest, TimersFireInOrderOfDueTime) {
  // Created out of due order; the journal must still read a, b, c.
  queue_->CreateTimer(Record("c"), Millis(60), Millis(0));
  queue_->CreateTimer(Record("a"), Millis(0), Millis(0));
  queue_->CreateTimer(Record("b"), Millis(30), Millis(0));
  ASSERT_TRUE(journal_.WaitCount("c", 1));
  EXPECT_EQ(journal_.Events(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TimerQueueTest, OneShotFiresOnceAndPeriodicRepeats) {
  queue_->CreateTimer(Record("once"), Millis(0), Millis(0));
  queue_->CreateTimer(Record("tick"), Millis(0), Millis(5));
  // Due at once and every 5 ms, four ticks take about 15 ms; by then the one-shot must have fired
  // exactly once.
  ASSERT_TRUE(journal_.WaitCount("tick", 4));
  EXPECT_EQ(journal_.Count("once"), 1u);
}

TEST_F(TimerQueueTest, RejectsEmptyCallbackAndUnknownTimers) {
  EXPECT_EQ(queue_->CreateTimer(TimerQueue::Callback(), Millis(0), Millis(0)), TimerQueue::kNoTimer);
  EXPECT_FALSE(queue_->ChangeTimer(12345, Millis(0), Millis(0)));
  EXPECT_FALSE(queue_->DeleteTimer(12345));
  EXPECT_FALSE(queue_->DeleteTimer(TimerQueue::kNoTimer));  // returns at once, nothing to wait for
}

TEST_F(TimerQueueTest, ChangeBringsDueTimeForwardAndRearmsFiredOneShot) {
  // Due in an hour, so it fires within the test only because ChangeTimer brings it forward.
  TimerQueue::TimerId id = queue_->CreateTimer(Record("x"), std::chrono::hours(1), Millis(0));
  ASSERT_NE(id, TimerQueue::kNoTimer);
  EXPECT_TRUE(queue_->ChangeTimer(id, Millis(0), Millis(0)));
  ASSERT_TRUE(journal_.WaitCount("x", 1));
  // Fired once, the one-shot timer still exists and can be armed again.
  EXPECT_TRUE(queue_->ChangeTimer(id, Millis(0), Millis(0)));
  ASSERT_TRUE(journal_.WaitCount("x", 2));
}

TEST_F(TimerQueueTest, ChangeToPeriodZeroStopsRepeating) {
  TimerQueue::TimerId id = 0;
  std::atomic<int> fired{0};
  id = queue_->CreateTimer(
      [&] {
        // Trace: firings 1 and 2 come from the 1 ms period; at the second the callback re-arms the
        // timer as a one-shot due now, which replaces the next periodic firing and gives the third
        // and last tick.
        if (++fired == 2) queue_->ChangeTimer(id, Millis(0), Millis(0));
        journal_.Add("tick");
      },
      Millis(0), Millis(1));
  ASSERT_TRUE(journal_.WaitCount("tick", 3));
  // The third firing was the one-shot; a later marker shows no fourth one.
  queue_->CreateTimer(Record("marker"), Millis(20), Millis(0));
  ASSERT_TRUE(journal_.WaitCount("marker", 1));
  EXPECT_EQ(journal_.Count("tick"), 3u);
}

TEST_F(TimerQueueTest, DeletedTimerNeverFires) {
  // Deleted before its 20 ms due time, so its 1 ms period never starts.
  TimerQueue::TimerId id = queue_->CreateTimer(Record("deleted"), Millis(20), Millis(1));
  EXPECT_TRUE(queue_->DeleteTimer(id));
  // A second delete finds nothing.
  EXPECT_FALSE(queue_->DeleteTimer(id));
  queue_->CreateTimer(Record("marker"), Millis(40), Millis(0));
  ASSERT_TRUE(journal_.WaitCount("marker", 1));
  EXPECT_EQ(journal_.Count("deleted"), 0u);
}

TEST_F(TimerQueueTest, DeleteWaitsForCallbackInProgress) {
  Gate gate;
  TimerQueue::TimerId id = queue_->CreateTimer(
      [&] {
        journal_.Add("entered");
        gate.Pass();
        journal_.Add("left");
      },
      Millis(0), Millis(0));
  ASSERT_TRUE(journal_.WaitCount("entered", 1));
  std::atomic<bool> returned{false};
  // Stays 99 if the deleter never got to set it.
  size_t leftWhenReturned = 99;
  std::thread deleter([&] {
    queue_->DeleteTimer(id);
    leftWhenReturned = journal_.Count("left");
    returned = true;
  });
  // Had DeleteTimer not waited for the gated callback, returned would already be true after this
  // pause.
  std::this_thread::sleep_for(kHint);
  EXPECT_FALSE(returned);
  gate.Open();
  deleter.join();
  // The callback had finished and recorded "left" before DeleteTimer returned.
  EXPECT_EQ(leftWhenReturned, 1u);
}

// A timer's ID as its own callback sees it: a timer due at once can run
// before CreateTimer has handed its ID to the test.
TimerQueue::TimerId IdOnceKnown(const std::atomic<TimerQueue::TimerId>& id) {
  while (id.load() == TimerQueue::kNoTimer) std::this_thread::yield();
  return id.load();
}

TEST_F(TimerQueueTest, CallbackDeletesItsOwnTimerWithoutDeadlock) {
  std::atomic<TimerQueue::TimerId> id{TimerQueue::kNoTimer};
  std::atomic<bool> deleted{false};
  id = queue_->CreateTimer(
      [&] {
        // Inside its own callback DeleteTimer does not wait, so it returns true instead of
        // deadlocking; with the 1 ms timer gone, "done" stays at one.
        deleted = queue_->DeleteTimer(IdOnceKnown(id));
        journal_.Add("done");
      },
      Millis(0), Millis(1));
  ASSERT_TRUE(journal_.WaitCount("done", 1));
  EXPECT_TRUE(deleted);
  queue_->CreateTimer(Record("marker"), Millis(20), Millis(0));
  ASSERT_TRUE(journal_.WaitCount("marker", 1));
  EXPECT_EQ(journal_.Count("done"), 1u);
}

TEST_F(TimerQueueTest, CallbackReplacesItselfByAnotherTimer) {
  std::atomic<TimerQueue::TimerId> first{TimerQueue::kNoTimer};
  first = queue_->CreateTimer(
      [&] {
        // The new timer is due at once but fires only after this callback returns, since callbacks
        // of one queue never overlap; so "first" comes before "second".
        queue_->DeleteTimer(IdOnceKnown(first));
        queue_->CreateTimer(Record("second"), Millis(0), Millis(0));
        journal_.Add("first");
      },
      Millis(0), Millis(1));
  ASSERT_TRUE(journal_.WaitCount("second", 1));
  EXPECT_EQ(journal_.Events(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TimerQueueTest, DestroyingQueueWaitsForCallbackInProgress) {
  Gate gate;
  queue_->CreateTimer(
      [&] {
        journal_.Add("entered");
        gate.Pass();
        journal_.Add("left");
      },
      Millis(0), Millis(0));
  // The hour-long timer is dropped by the destructor and must never fire.
  queue_->CreateTimer(Record("never"), std::chrono::hours(1), Millis(0));
  ASSERT_TRUE(journal_.WaitCount("entered", 1));
  std::atomic<bool> returned{false};
  size_t leftWhenReturned = 99;
  std::thread destroyer([&] {
    // Destroyed on another thread so the test thread stays free to open the gate.
    queue_.reset();
    leftWhenReturned = journal_.Count("left");
    returned = true;
  });
  std::this_thread::sleep_for(kHint);
  EXPECT_FALSE(returned);
  gate.Open();
  destroyer.join();
  EXPECT_EQ(leftWhenReturned, 1u);
  EXPECT_EQ(journal_.Count("never"), 0u);
}

TEST_F(TimerQueueTest, DestroyingQueueFromItsOwnCallbackDoesNotDeadlock) {
  queue_->CreateTimer(
      [&] {
        // The destructor runs on the worker thread, detaches the worker and returns; the worker's
        // own share of the state keeps it alive while this callback goes on to record its event.
        queue_.reset();
        journal_.Add("destroyed");
      },
      Millis(0), Millis(1));
  ASSERT_TRUE(journal_.WaitCount("destroyed", 1));
}

}  // namespace
}  // namespace vantu
