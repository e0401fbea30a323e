#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/RefusingThreadStarter.h"

namespace vantu {
namespace {

TEST(WorkerPoolTest, TasksRunOnTheWorkersAtOnceAndStopRunsWhatIsLeft) {
  WorkerPool pool;
  EXPECT_FALSE(pool.InPoolThread());
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> ran{0};
  std::atomic<bool> onWorker{true};
  auto task = [&] {
    int now = ++inside;
    for (int seen = mostInside.load(); now > seen && !mostInside.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!pool.InPoolThread()) onWorker = false;
    --inside;
    ++ran;
  };
  for (int i = 0; i < 8; ++i) pool.Post(task);  // queued before the start: they wait for it
  ASSERT_TRUE(pool.Start(4));
  // A task that posts another while the pool stops: both run before Stop returns.
  pool.Post([&] { pool.Post(task); });
  pool.Stop();
  EXPECT_EQ(9, ran.load());
  EXPECT_TRUE(onWorker);
  EXPECT_GT(mostInside.load(), 1) << "the workers share the queue";
  EXPECT_FALSE(pool.running());

  // Stopped, a posted task waits for the next start.
  pool.Post(task);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(9, ran.load());
  ASSERT_TRUE(pool.Start(1));
  pool.Stop();
  EXPECT_EQ(10, ran.load());
}

// A system that starts no thread: the pool says so and stays stopped.
TEST(WorkerPoolTest, APoolWhoseThreadsAreRefusedSaysSoAndRunsNothing) {
  RefusingThreadStarter refusing;
  WorkerPool pool;
  std::atomic<int> ran{0};
  pool.Post([&] { ++ran; });
  EXPECT_FALSE(pool.Start(4, refusing));
  EXPECT_FALSE(pool.running());
  pool.Stop();
  EXPECT_EQ(0, ran.load());
}

}  // namespace
}  // namespace vantu
