#pragma once

#include <algorithm>
#include <chrono>

namespace vantu {

// A rate limit: events may happen at `perSecond` on average, with bursts of
// up to `burst` after a quiet time. Not thread-safe: one owner, or a lock
// around it. The time is passed in, so that callers share one clock reading
// and tests need no sleeping.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(double perSecond, double burst) : perSecond_(perSecond), burst_(burst), tokens_(burst) {}

  // True (and one event counted) when an event may happen at `now`.
  bool Take(Clock::time_point now) {
    Refill(now);
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

  // True when the bucket is full at `now`: its owner may forget it.
  bool Full(Clock::time_point now) {
    Refill(now);
    return tokens_ >= burst_;
  }

 private:
  void Refill(Clock::time_point now) {
    if (started_ && now > last_) {
      tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * perSecond_);
    }
    if (!started_ || now > last_) last_ = now;
    started_ = true;
  }

  const double perSecond_;
  const double burst_;
  double tokens_;
  Clock::time_point last_;
  bool started_ = false;
};

}  // namespace vantu
