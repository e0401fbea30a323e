#pragma once

// Test support (header only): events recorded from any thread, which a test
// can count and wait for.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vantu {

class EventJournal {
 public:
  explicit EventJournal(std::chrono::milliseconds patience = std::chrono::seconds(20)) : patience_(patience) {}

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Waits until `event` was added `count` times; false after the patience.
  bool WaitCount(const std::string& event, size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, patience_, [&] { return CountLocked(event) >= count; });
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  size_t CountLocked(const std::string& event) const {
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
  }

  const std::chrono::milliseconds patience_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace vantu
