/*
 * Keeps one token bucket per peer address in a locked map, creating it on first request and, once
 * the map holds 1024 entries, dropping refilled buckets first.
 */
#include "host/unit/PeerRateLimits.h"

namespace vantu {

bool PeerRateLimits::Allow(const std::string& address, TokenBucket::Clock::time_point now) {
  MutexLock lock(&mutex_);
  // A full bucket pruned here is recreated full just below, so pruning costs a returning peer
  // nothing.
  if (buckets_.size() >= kPruneAt) PruneLocked(now);
  auto found = buckets_.find(address);
  if (found == buckets_.end()) found = buckets_.emplace(address, TokenBucket(perSecond_, burst_)).first;
  return found->second.Take(now);
}

void PeerRateLimits::PruneLocked(TokenBucket::Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it = it->second.Full(now) ? buckets_.erase(it) : std::next(it);
  }
}

}  // namespace vantu
