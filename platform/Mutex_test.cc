/*
 * Tests that CondVar waits release and retake a Mutex: a predicate wait woken from another thread,
 * and a deadline wait that runs out.
 */
#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantu {
namespace {

struct Flag {
  Mutex mutex;
  CondVar changed;
  bool set GUARDED_BY(mutex) = false;
};

TEST(MutexTest, AWaiterSeesTheChangeSignalledFromAnotherThread) {
  Flag flag;
  std::thread setter([&flag] {
    // The sleep lets the main thread usually reach the wait first; the predicate loop covers
    // either order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MutexLock lock(&flag.mutex);
    flag.set = true;
    flag.changed.SignalAll();
  });
  {
    MutexLock lock(&flag.mutex);
    flag.changed.Wait(&flag.mutex, [&flag] {
      flag.mutex.AssertHeld();
      return flag.set;
    });
    EXPECT_TRUE(flag.set);
  }
  setter.join();
}

TEST(MutexTest, AWaitUntilADeadlineGivesUpWithWhatThePredicateSays) {
  Flag flag;
  MutexLock lock(&flag.mutex);
  const auto start = std::chrono::steady_clock::now();
  // Nobody signals, so the wait runs out after 30 ms and returns what the predicate then gives,
  // false.
  EXPECT_FALSE(flag.changed.WaitUntil(&flag.mutex, start + std::chrono::milliseconds(30), [&flag] {
    flag.mutex.AssertHeld();
    return flag.set;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // The mutex is held again after the wait: another thread cannot take it.
  bool taken = false;
  // Another thread probes, since try_lock by the thread already holding a std::mutex is undefined.
  std::thread other([&] {
    if (flag.mutex.TryLock()) {
      taken = true;
      flag.mutex.Unlock();
    }
  });
  other.join();
  EXPECT_FALSE(taken);
}

}  // namespace
}  // namespace vantu
