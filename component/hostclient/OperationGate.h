#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "component/hostclient/WaitPump.h"
#include "platform/Mutex.h"

namespace vantu {

// Lets one host-client operation run at a time. The operations share one
// connection and the flags its answers set, so a second caller waits until
// the first has finished; it waits through the pump, so that a caller on
// the runtime's main thread keeps running the main thread's events meanwhile.
//
// Those events may call another operation on the thread that already holds
// the gate; such a nested call is refused at once (it could neither wait for
// its own caller nor run beside it). An event that must not lose its work
// hands it to RunWhenLeft instead.
//
// Thread-safe. The pump must outlive the gate.
class OperationGate {
 public:
  explicit OperationGate(WaitPump& pump) : pump_(pump) {}

  OperationGate(const OperationGate&) = delete;
  OperationGate& operator=(const OperationGate&) = delete;

  // Holds the gate for the calling thread, after waiting for whoever holds
  // it; false, without waiting, when the calling thread holds it already.
  bool Enter();
  // Gives the gate up and wakes the waiters. REQUIRES: held by this thread.
  void Leave();
  // Whether some operation holds the gate.
  bool Busy() const;
  // When the calling thread holds the gate: `action` runs on this thread
  // right after it is left, and true. Otherwise false, and nothing runs.
  bool RunWhenLeft(std::function<void()> action);

 private:
  bool TryEnter();

  WaitPump& pump_;
  mutable Mutex mutex_;
  bool held_ GUARDED_BY(mutex_) = false;
  std::thread::id owner_ GUARDED_BY(mutex_);  // the holder while held_
  std::vector<std::function<void()>> whenLeft_ GUARDED_BY(mutex_);
};

// Holds a gate for one operation, from construction to destruction, unless
// entered() is false (a nested call).
class OperationPass {
 public:
  explicit OperationPass(OperationGate& gate) : gate_(gate), entered_(gate.Enter()) {}
  ~OperationPass() {
    if (entered_) gate_.Leave();
  }

  OperationPass(const OperationPass&) = delete;
  OperationPass& operator=(const OperationPass&) = delete;

  bool entered() const { return entered_; }

 private:
  OperationGate& gate_;
  const bool entered_;
};

}  // namespace vantu
