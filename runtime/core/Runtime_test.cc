/*
 * Tests the runtime through its public entry points: each fixture test starts a fresh runtime with
 * no component folder and shuts it down afterwards, so threads, timers and services don't carry
 * over between tests. Main-thread work is driven by RunMainUntil with a deadline, so a broken
 * expectation ends a test rather than hanging it. The tests cover worker dispatch with a hand-back
 * to the main thread, shutdown draining, timer kinds and re-arming, waiting under another loop,
 * the queries that loop makes, module-table registration, and the string and ID helpers.
 */
#include "runtime/core/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/core/ComponentLoader.h"
#include "runtime/glue/nsRunnable.h"
#include "runtime/xpcom/nsICategoryManager.h"
#include "runtime/xpcom/nsITimer.h"
#include "runtime/xpcom/nsStringAPI.h"
#include "runtime/xpcom/nsXPCOM.h"

namespace vantu {
namespace {

using namespace std::chrono_literals;

// Records the thread it ran on, then runs `then` (if any) there.
class RecordingTask : public nsRunnable {
 public:
  // `then` runs after the thread id is logged, so a task it dispatches always logs after this one.
  RecordingTask(std::vector<std::thread::id>* log, std::function<void()> then = nullptr)
      : log_(log), then_(std::move(then)) {}
  nsresult Run() override {
    log_->push_back(std::this_thread::get_id());
    if (then_) then_();
    return NS_OK;
  }

 private:
  std::vector<std::thread::id>* log_;
  std::function<void()> then_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Runtime::Start("", nullptr)); }
  void TearDown() override { Runtime::Shutdown(); }

  // Return codes are ignored here; each test uses the returned pointer directly.
  template <class T>
  ComPtr<T> Service(const char* contract) {
    ComPtr<nsIServiceManager> services;
    NS_GetServiceManager(services.StartAssignment());
    ComPtr<T> result;
    services->GetServiceByContractID(contract, NS_GET_IID(T), result.ReceiveVoid());
    return result;
  }
  ComPtr<nsITimer> NewTimer() {
    ComPtr<nsIComponentManager> components;
    NS_GetComponentManager(components.StartAssignment());
    ComPtr<nsITimer> timer;
    components->CreateInstanceByContractID(NS_TIMER_CONTRACTID, nullptr, NS_GET_IID(nsITimer), timer.ReceiveVoid());
    return timer;
  }
  // True only when `done` held before the deadline, which defaults to five seconds.
  bool RunMainUntil(const std::function<bool()>& done, std::chrono::milliseconds max = 5s) {
    return Runtime::MainThread()->RunUntil(done, EventThread::Clock::now() + max);
  }
};

// The worker's task checks GetIsMainThread there, then dispatches a second task to the main
// thread, which RunMainUntil runs; the log must show one id off the main thread followed by the
// main thread's.
TEST_F(RuntimeTest, WorkerRunsTaskAndHandsResultBackToMainThread) {
  auto threads = Service<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
  ComPtr<nsIThread> main;
  ComPtr<nsIThread> worker;
  ASSERT_EQ(threads->GetMainThread(main.StartAssignment()), NS_OK);
  ASSERT_EQ(threads->NewThread(0, 0, worker.StartAssignment()), NS_OK);

  std::vector<std::thread::id> ran;
  // Starts true so the check fails unless the worker's call actually writes false.
  bool isMainOnWorker = true;
  nsIThread* mainThread = main.get();
  ComPtr<nsIRunnable> task(new RecordingTask(&ran, [&] {
    threads->GetIsMainThread(&isMainOnWorker);
    ComPtr<nsIRunnable> back(new RecordingTask(&ran));
    mainThread->Dispatch(back.get(), nsIEventTarget::DISPATCH_NORMAL);
  }));
  ASSERT_EQ(worker->Dispatch(task.get(), nsIEventTarget::DISPATCH_NORMAL), NS_OK);
  ASSERT_TRUE(RunMainUntil([&] { return ran.size() == 2; }));
  EXPECT_NE(ran[0], std::this_thread::get_id());
  EXPECT_EQ(ran[1], std::this_thread::get_id());
  EXPECT_FALSE(isMainOnWorker);
  EXPECT_EQ(worker->Shutdown(), NS_OK);
}

// Shutdown blocks until all three queued tasks, about 60 ms of sleeping, have run, so the count is
// already 3 right after it returns.
TEST_F(RuntimeTest, ShutdownRunsQueuedEventsThenRefusesMore) {
  auto threads = Service<nsIThreadManager>(NS_THREADMANAGER_CONTRACTID);
  ComPtr<nsIThread> worker;
  ASSERT_EQ(threads->NewThread(0, 0, worker.StartAssignment()), NS_OK);
  std::vector<std::thread::id> ran;
  for (int i = 0; i < 3; ++i) {
    ComPtr<nsIRunnable> slow(new RecordingTask(&ran, [] { std::this_thread::sleep_for(20ms); }));
    worker->Dispatch(slow.get(), nsIEventTarget::DISPATCH_NORMAL);
  }
  EXPECT_EQ(worker->Shutdown(), NS_OK);
  EXPECT_EQ(ran.size(), 3u);
  ComPtr<nsIRunnable> late(new RecordingTask(&ran));
  EXPECT_EQ(worker->Dispatch(late.get(), nsIEventTarget::DISPATCH_NORMAL), NS_ERROR_UNEXPECTED);

  ComPtr<nsIThread> main;
  threads->GetMainThread(main.StartAssignment());
  // The main thread is ended by Runtime::Shutdown, never by nsIThread::Shutdown.
  EXPECT_EQ(main->Shutdown(), NS_ERROR_UNEXPECTED);
}

// With cancelAfter at 0 the post-increment count (at least 1) never matches, so the timer is never
// cancelled by its callback.
struct TimerCount {
  int fired = 0;
  int cancelAfter = 0;  // 0: never
};

void CountFire(nsITimer* timer, void* closure) {
  auto* count = static_cast<TimerCount*>(closure);
  if (++count->fired == count->cancelAfter) timer->Cancel();
}

// Each case arms a 5 ms timer on the main thread and counts fires through CountFire; the
// cancel-before-due case expects 0, so its first wait returns at once and only the 50 ms watch
// runs.
TEST_F(RuntimeTest, TimersFireOnTheirThreadAsArmed) {
  struct Case {
    const char* name;
    uint32_t type;
    int cancelAfter;
    bool cancelBeforeDue;
    int expectedFires;
  } cases[] = {
      {"one-shot fires once", nsITimer::TYPE_ONE_SHOT, 0, false, 1},
      {"repeating until its callback cancels", nsITimer::TYPE_REPEATING_SLACK, 3, false, 3},
      {"precise repeating until cancelled", nsITimer::TYPE_REPEATING_PRECISE, 2, false, 2},
      {"cancelled before due never fires", nsITimer::TYPE_REPEATING_SLACK, 0, true, 0},
  };
  for (const Case& c : cases) {
    TimerCount count;
    count.cancelAfter = c.cancelAfter;
    ComPtr<nsITimer> timer = NewTimer();
    ASSERT_TRUE(timer) << c.name;
    ASSERT_EQ(timer->InitWithFuncCallback(CountFire, &count, 5, c.type), NS_OK) << c.name;
    if (c.cancelBeforeDue) timer->Cancel();
    // However slow the machine, the fires expected come; then a fire too
    // many would show within ten more periods.
    RunMainUntil([&] { return count.fired >= c.expectedFires; });
    RunMainUntil([] { return false; }, 50ms);
    EXPECT_EQ(count.fired, c.expectedFires) << c.name;
    // Cancelled before the next iteration, because the armed timer holds a pointer to `count`,
    // which goes out of scope at the end of the loop body.
    timer->Cancel();
  }
}

// The 20 ms schedule is replaced by the 40 ms one, so only `second` may count a fire.
TEST_F(RuntimeTest, ReArmingReplacesTheEarlierSchedule) {
  TimerCount first;
  TimerCount second;
  ComPtr<nsITimer> timer = NewTimer();
  timer->InitWithFuncCallback(CountFire, &first, 20, nsITimer::TYPE_ONE_SHOT);
  timer->InitWithFuncCallback(CountFire, &second, 40, nsITimer::TYPE_ONE_SHOT);
  // The first schedule was due earlier: had it survived, it would have fired first.
  ASSERT_TRUE(RunMainUntil([&] { return second.fired == 1; }));
  EXPECT_EQ(first.fired, 0);
  // A null callback is refused with NS_ERROR_INVALID_ARG.
  EXPECT_EQ(timer->InitWithFuncCallback(nullptr, nullptr, 1, nsITimer::TYPE_ONE_SHOT), NS_ERROR_INVALID_ARG);
}

// Another loop's wait, as the window's loop gives it: Block sleeps until
// interrupted or `until`, and counts both.
class FakeLoopWaiter final : public MainLoopWaiter {
 public:
  // `interrupted_` is cleared after each wait, so one Interrupt ends one Block; an Interrupt made
  // with no Block running makes the next Block return at once, as MainLoopWaiter requires.
  void Block(std::chrono::steady_clock::time_point until) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++blocks;
    changed_.wait_until(lock, until, [this] { return interrupted_; });
    interrupted_ = false;
  }
  void Interrupt() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      interrupted_ = true;
      ++interrupts;
    }
    // Notifies after the lock is released; the flag set under the lock keeps a waiter from missing
    // the wake-up.
    changed_.notify_all();
  }
  std::atomic<int> blocks{0};
  std::atomic<int> interrupts{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
};

// With the waiter set, the main thread's waits go through FakeLoopWaiter::Block, whose only
// deadline is RunUntil's 60 s; finishing well under 30 s shows that Dispatch from the sender
// thread interrupted it.
TEST_F(RuntimeTest, UnderAnotherLoopTheMainThreadWaitsThroughItAndIsWokenByEvents) {
  FakeLoopWaiter waiter;
  EventThread* main = Runtime::MainThread();
  main->SetWaiter(&waiter);
  std::vector<std::thread::id> ran;
  ComPtr<nsIRunnable> task(new RecordingTask(&ran));
  std::thread sender([&] {
    std::this_thread::sleep_for(50ms);
    main->Dispatch(task.get(), nsIEventTarget::DISPATCH_NORMAL);
  });
  // Only the interrupt can end the wait before its deadline, a minute away.
  const auto start = EventThread::Clock::now();
  EXPECT_TRUE(RunMainUntil([&] { return ran.size() == 1; }, 60s));
  EXPECT_LT(EventThread::Clock::now() - start, 30s);
  sender.join();
  EXPECT_GE(waiter.blocks.load(), 1);
  EXPECT_GE(waiter.interrupts.load(), 1);

  // A timer sets the deadline of the other loop's wait.
  TimerCount count;
  ComPtr<nsITimer> timer = NewTimer();
  // Nothing interrupts this wait, so it ends in time only if Block is given the timer's due time
  // as `until`.
  timer->InitWithFuncCallback(CountFire, &count, 20, nsITimer::TYPE_ONE_SHOT);
  EXPECT_TRUE(RunMainUntil([&] { return count.fired == 1; }, 60s));
  EXPECT_LT(EventThread::Clock::now() - start, 30s);
  // Reset before the stack-allocated waiter is destroyed, since the main thread would otherwise
  // still call it.
  main->SetWaiter(nullptr);
}

// NextWork answers max with nothing pending, the timer's due time (about a minute out) once armed,
// and min once events are queued; RunDue then drains the three events in portions of two and one.
TEST_F(RuntimeTest, TheOtherLoopAsksWhenWorkIsDueAndRunsItInPortions) {
  EventThread* main = Runtime::MainThread();
  EXPECT_EQ(main->NextWork(), EventThread::Clock::time_point::max());
  TimerCount count;
  ComPtr<nsITimer> timer = NewTimer();
  timer->InitWithFuncCallback(CountFire, &count, 60000, nsITimer::TYPE_ONE_SHOT);
  const auto due = main->NextWork();
  EXPECT_GT(due, EventThread::Clock::now() + 50s);
  EXPECT_LT(due, EventThread::Clock::now() + 70s);
  std::vector<std::thread::id> ran;
  for (int i = 0; i < 3; ++i) {
    ComPtr<nsIRunnable> task(new RecordingTask(&ran));
    main->Dispatch(task.get(), nsIEventTarget::DISPATCH_NORMAL);
  }
  EXPECT_EQ(main->NextWork(), EventThread::Clock::time_point::min());
  EXPECT_TRUE(main->RunDue(2));
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_TRUE(main->RunDue(5));
  EXPECT_EQ(ran.size(), 3u);
  // Only the timer remains and it is a minute away, so nothing runs and the fire count stays 0.
  EXPECT_FALSE(main->RunDue(5));  // the timer is not due
  EXPECT_EQ(count.fired, 0);
  // Cancelled before the local `count` its callback points at goes out of scope.
  timer->Cancel();
}

// A class for the loader: made by a constructor that counts its objects.
int gMade = 0;
// Refcounted without thread safety; the test uses it on the main thread only.
class Thing final : public nsISupports {
  VANTU_DECL_REFCOUNTING(Thing)

 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<Thing, nsISupports>(this, iid, result);
  }

 private:
  ~Thing() = default;
  SingleThreadRefCount refCount_;
};
// Refuses aggregation, and each call counts one construction in gMade, which shows whether a
// service was made more than once.
nsresult MakeThing(nsISupports* outer, const nsIID& iid, void** result) {
  if (outer != nullptr) return NS_ERROR_NO_AGGREGATION;
  ++gMade;
  ComPtr<nsISupports> thing(new Thing());
  return thing->QueryInterface(iid, result);
}
constexpr nsCID kThingCid = {0x1b2c3d4e, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// Each table ends with an empty entry.
constexpr ModuleTable::ClassEntry kThingClasses[] = {{&kThingCid, false, nullptr, MakeThing}, {}};
constexpr ModuleTable::ContractEntry kThingContracts[] = {{"@test/thing;1", &kThingCid}, {}};
constexpr ModuleTable::CategoryEntry kThingCategories[] = {{"test-category", "thing", "@test/thing;1"}, {}};

TEST_F(RuntimeTest, ModuleTableOfOurVersionRegistersClassesContractsAndCategories) {
  ComponentLoader loader(*Runtime::Manager());
  std::string problem;
  // The same tables under version 29 must be refused, with the problem text naming that version.
  const ModuleTable older = {29, kThingClasses, kThingContracts, kThingCategories, nullptr, nullptr, nullptr};
  EXPECT_FALSE(loader.RegisterTable(older, &problem));
  EXPECT_NE(problem.find("version 29"), std::string::npos) << problem;

  const ModuleTable table = {ModuleTable::kVersion, kThingClasses, kThingContracts, kThingCategories,
                             nullptr, nullptr, nullptr};
  ASSERT_TRUE(loader.RegisterTable(table, &problem)) << problem;
  ComPtr<nsIComponentManager> components;
  NS_GetComponentManager(components.StartAssignment());
  ComPtr<nsISupports> byContract;
  ComPtr<nsISupports> byCid;
  EXPECT_EQ(components->CreateInstanceByContractID("@test/thing;1", nullptr, NS_GET_IID(nsISupports),
                                                   byContract.ReceiveVoid()),
            NS_OK);
  EXPECT_EQ(components->CreateInstance(kThingCid, nullptr, NS_GET_IID(nsISupports), byCid.ReceiveVoid()), NS_OK);
  // Two creation requests give two objects, because the class is asked for as an instance here.
  EXPECT_NE(byContract.get(), byCid.get());  // not a service: one object per request
  ComPtr<nsISupports> none;
  EXPECT_EQ(components->CreateInstanceByContractID("@test/none;1", nullptr, NS_GET_IID(nsISupports),
                                                   none.ReceiveVoid()),
            NS_ERROR_FACTORY_NOT_REGISTERED);

  auto categories = Service<nsICategoryManager>(NS_CATEGORYMANAGER_CONTRACTID);
  char* value = nullptr;
  ASSERT_EQ(categories->GetCategoryEntry("test-category", "thing", &value), NS_OK);
  EXPECT_STREQ(value, "@test/thing;1");
  // The entry's value is returned as a copy, which the caller frees with moz_free.
  moz_free(value);

  // A service is made once, however often it is asked for.
  ComPtr<nsIServiceManager> services;
  NS_GetServiceManager(services.StartAssignment());
  // Asking by CID and then by contract must give the same object and exactly one more
  // construction, even though instances were made above.
  const int before = gMade;
  ComPtr<nsISupports> a, b;
  services->GetService(kThingCid, NS_GET_IID(nsISupports), a.ReceiveVoid());
  services->GetServiceByContractID("@test/thing;1", NS_GET_IID(nsISupports), b.ReceiveVoid());
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(gMade, before + 1);
}

// The text holds ASCII, non-ASCII BMP characters and one outside the BMP (a surrogate pair in
// UTF-16), and must survive cloning and the UTF-16 to UTF-8 round trip unchanged.
TEST(RuntimeStringsTest, TextCrossesTheGlueUnchanged) {
  nsString wide(u"Z\u00fc\u5bc6\U0001F600");
  char16_t* clone = NS_StringCloneData(wide);
  EXPECT_EQ(std::u16string(clone), u"Z\u00fc\u5bc6\U0001F600");
  moz_free(clone);

  nsCString utf8;
  ASSERT_EQ(NS_UTF16ToCString(wide, NS_CSTRING_ENCODING_UTF8, utf8), NS_OK);
  EXPECT_EQ(utf8.Value(), "Z\xc3\xbc\xe5\xaf\x86\xf0\x9f\x98\x80");
  nsString back;
  NS_CStringToUTF16(utf8, NS_CSTRING_ENCODING_UTF8, back);
  EXPECT_EQ(back.Value(), wide.Value());
}

// Parse accepts upper or lower case with or without braces; ToString writes lower case with
// braces. The bad inputs are empty, a short last group, a wrong separator and a non-hex digit.
TEST(RuntimeIdTest, TextFormRoundTrips) {
  nsID id;
  ASSERT_TRUE(id.Parse("{936C916D-78B2-42BE-BAD5-F110E8BC26FF}"));
  EXPECT_EQ(id.ToString(), "{936c916d-78b2-42be-bad5-f110e8bc26ff}");
  nsID same;
  ASSERT_TRUE(same.Parse("936c916d-78b2-42be-bad5-f110e8bc26ff"));
  EXPECT_TRUE(id.Equals(same));
  for (const char* bad : {"", "{936C916D-78B2-42BE-BAD5-F110E8BC26F}", "936C916D+78B2-42BE-BAD5-F110E8BC26FF",
                          "{936C916D-78B2-42BE-BAD5-F110E8BC26FG}"}) {
    EXPECT_FALSE(nsID().Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantu
