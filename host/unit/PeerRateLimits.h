#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "platform/Mutex.h"
#include "platform/TokenBucket.h"

namespace vantu {

// One rate limit per peer address, for the requests that cost the host a
// password hash (account saves and verifications). A terminal makes one or
// two of them per login; a peer that makes them by the hundred is refused
// before any hashing. Thread-safe.
class PeerRateLimits {
 public:
  // Per address: `perSecond` on average, bursts of `burst`.
  PeerRateLimits(double perSecond, double burst) : perSecond_(perSecond), burst_(burst) {}

  // True (and counted) when `address` may make one more request now.
  bool Allow(const std::string& address, TokenBucket::Clock::time_point now = TokenBucket::Clock::now());

 private:
  // Forgets the addresses whose buckets are full again, so that the table
  // holds only peers active lately.
  void PruneLocked(TokenBucket::Clock::time_point now) REQUIRES(mutex_);

  static constexpr size_t kPruneAt = 1024;

  const double perSecond_;
  const double burst_;
  Mutex mutex_;
  std::unordered_map<std::string, TokenBucket> buckets_ GUARDED_BY(mutex_);
};

}  // namespace vantu
