#include "component/hostclient/OperationGate.h"

#include <chrono>
#include <utility>

namespace vantu {

namespace {
// One round of waiting for the gate; the wait goes on round after round,
// since every holder finishes within its own bounded waits.
constexpr std::chrono::milliseconds kWaitRound{60000};
}  // namespace

bool OperationGate::Enter() {
  {
    MutexLock lock(&mutex_);
    if (held_ && owner_ == std::this_thread::get_id()) return false;
  }
  // A free gate is taken without a wait (and without running any event).
  bool entered = TryEnter();
  // `entered` keeps the outcome should the pump ask once more after success.
  auto done = [&] {
    if (!entered) entered = TryEnter();
    return entered;
  };
  while (!entered) pump_.WaitUntil(done, kWaitRound);
  return true;
}

bool OperationGate::TryEnter() {
  MutexLock lock(&mutex_);
  if (held_) return false;
  held_ = true;
  owner_ = std::this_thread::get_id();
  return true;
}

void OperationGate::Leave() {
  std::vector<std::function<void()>> actions;
  {
    MutexLock lock(&mutex_);
    held_ = false;
    owner_ = std::thread::id();
    actions.swap(whenLeft_);
  }
  pump_.Notify();
  for (const std::function<void()>& action : actions) action();
}

bool OperationGate::RunWhenLeft(std::function<void()> action) {
  MutexLock lock(&mutex_);
  if (!held_ || owner_ != std::this_thread::get_id()) return false;
  whenLeft_.push_back(std::move(action));
  return true;
}

bool OperationGate::Busy() const {
  MutexLock lock(&mutex_);
  return held_;
}

}  // namespace vantu
