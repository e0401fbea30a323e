#include "host/unit/ConnectionTable.h"

namespace vantu {

bool ConnectionTable::Add(ConnId conn, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.count(conn) != 0) return false;
  entries_.emplace(conn, std::make_shared<ConnectionState>(address));
  return true;
}

bool ConnectionTable::Remove(ConnId conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.erase(conn) > 0;
}

ConnectionStatePtr ConnectionTable::Find(ConnId conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(conn);
  return it == entries_.end() ? nullptr : it->second;
}

}  // namespace vantu
