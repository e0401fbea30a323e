#include "host/unit/ConnectionTable.h"

namespace vantu {

bool ConnectionTable::Add(ConnId conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.try_emplace(conn).second;
}

bool ConnectionTable::Remove(ConnId conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.erase(conn) > 0;
}

ConnectionState* ConnectionTable::Find(ConnId conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(conn);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace vantu
