/*
 * Keeps connection states in 16 shards chosen by ID modulo 16 (connection 35 goes to shard 3).
 * Each shard is looked up and changed only under its own mutex.
 */
#include "host/unit/ConnectionTable.h"

namespace vantu {

bool ConnectionTable::Add(ConnId conn, const std::string& address) {
  Shard& shard = ShardOf(conn);
  MutexLock lock(&shard.mutex);
  if (shard.entries.count(conn) != 0) return false;
  shard.entries.emplace(conn, std::make_shared<ConnectionState>(address));
  return true;
}

bool ConnectionTable::Remove(ConnId conn) {
  Shard& shard = ShardOf(conn);
  MutexLock lock(&shard.mutex);
  return shard.entries.erase(conn) > 0;
}

ConnectionStatePtr ConnectionTable::Find(ConnId conn) {
  Shard& shard = ShardOf(conn);
  MutexLock lock(&shard.mutex);
  auto it = shard.entries.find(conn);
  // The shared pointer handed out keeps the state alive after Remove erases the entry.
  return it == shard.entries.end() ? nullptr : it->second;
}

}  // namespace vantu
