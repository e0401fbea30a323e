#pragma once

namespace vantu {

// A descriptor that wakes a thread waiting in poll() on it: any thread
// signals, the waiting thread clears it once poll has reported it readable
// (an eventfd). Signals before the clear count as one.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();

  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // false when the system gave no descriptor: nothing can be woken then.
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Any thread.
  void Signal();
  // The waiting thread.
  void Clear();

 private:
  const int fd_;
};

}  // namespace vantu
