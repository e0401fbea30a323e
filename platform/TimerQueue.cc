#include "platform/TimerQueue.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace vantu {

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  std::shared_ptr<const TimerQueue::Callback> callback;
  Clock::time_point due;
  TimerQueue::Millis period{0};
  bool armed = false;  // a one-shot timer that has fired stays, disarmed
};

TimerQueue::Millis NotNegative(TimerQueue::Millis value) {
  return value.count() < 0 ? TimerQueue::Millis(0) : value;
}

}  // namespace

struct TimerQueue::State {
  std::mutex mu;
  std::condition_variable wake;  // the timetable changed or the queue stops
  std::condition_variable idle;  // a callback returned

  // Protected by mu.
  std::map<TimerId, Timer> timers;
  TimerId nextId = 1;
  TimerId running = kNoTimer;  // the timer whose callback is in progress
  bool stopping = false;
  std::thread::id worker;
};

std::unique_ptr<TimerQueue> TimerQueue::Create() {
  try {
    return std::unique_ptr<TimerQueue>(new TimerQueue(std::make_shared<State>()));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

TimerQueue::TimerQueue(std::shared_ptr<State> state) : state_(std::move(state)) {
  worker_ = std::thread(&TimerQueue::RunWorker, state_);
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->worker = worker_.get_id();
}

TimerQueue::~TimerQueue() {
  std::map<TimerId, Timer> dropped;  // callbacks die outside the lock
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->timers);
  }
  state_->wake.notify_all();
  if (InCallbackThread()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

bool TimerQueue::InCallbackThread() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return std::this_thread::get_id() == state_->worker;
}

TimerQueue::TimerId TimerQueue::CreateTimer(Callback callback, Millis due, Millis period) {
  if (!callback) return kNoTimer;
  Timer timer;
  timer.callback = std::make_shared<const Callback>(std::move(callback));
  timer.due = Clock::now() + NotNegative(due);
  timer.period = NotNegative(period);
  timer.armed = true;
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopping) return kNoTimer;
    id = state_->nextId++;
    state_->timers.emplace(id, std::move(timer));
  }
  state_->wake.notify_all();
  return id;
}

bool TimerQueue::ChangeTimer(TimerId id, Millis due, Millis period) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    auto it = state_->timers.find(id);
    if (it == state_->timers.end()) return false;
    it->second.due = Clock::now() + NotNegative(due);
    it->second.period = NotNegative(period);
    it->second.armed = true;
  }
  state_->wake.notify_all();
  return true;
}

bool TimerQueue::DeleteTimer(TimerId id) {
  if (id == kNoTimer) return false;
  std::shared_ptr<const Callback> dropped;  // dies outside the lock
  std::unique_lock<std::mutex> lock(state_->mu);
  auto it = state_->timers.find(id);
  bool found = it != state_->timers.end();
  if (found) {
    dropped = std::move(it->second.callback);
    state_->timers.erase(it);
  }
  if (std::this_thread::get_id() != state_->worker) {
    state_->idle.wait(lock, [&] { return state_->running != id; });
  }
  lock.unlock();
  return found;
}

void TimerQueue::RunWorker(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mu);
  while (!state->stopping) {
    // A queue holds a handful of timers, so a scan for the earliest is cheap.
    auto next = state->timers.end();
    for (auto it = state->timers.begin(); it != state->timers.end(); ++it) {
      if (it->second.armed && (next == state->timers.end() || it->second.due < next->second.due)) {
        next = it;
      }
    }
    if (next == state->timers.end()) {
      state->wake.wait(lock);
      continue;
    }
    Clock::time_point now = Clock::now();
    if (next->second.due > now) {
      // A copy: the timer may be changed or deleted while the lock is released.
      Clock::time_point due = next->second.due;
      state->wake.wait_until(lock, due);
      continue;
    }
    Timer& timer = next->second;
    if (timer.period.count() > 0) {
      timer.due += timer.period;
      if (timer.due < now) timer.due = now;  // no burst to catch up on missed periods
    } else {
      timer.armed = false;
    }
    std::shared_ptr<const Callback> callback = timer.callback;
    state->running = next->first;
    lock.unlock();
    (*callback)();
    callback.reset();  // a callback's captures die outside the lock as well
    lock.lock();
    state->running = kNoTimer;
    state->idle.notify_all();
  }
}

}  // namespace vantu
