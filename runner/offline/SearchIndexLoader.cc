#include "runner/offline/SearchIndexLoader.h"

#include <algorithm>
#include <utility>

#include "platform/ThreadStarter.h"

namespace vantu {

SearchIndexLoader::SearchIndexLoader(std::string path, const FileIdentity& identity, std::vector<std::string> tables,
                                     ThreadStarter& starter)
    : path_(std::move(path)), identity_(identity), tables_(std::move(tables)) {
  {
    MutexLock lock(&mutex_);
    queue_.assign(tables_.begin(), tables_.end());
  }
  // Connections of one SQLite built for a single thread must not be used
  // from two threads, even one each.
  if (sqlite3_threadsafe() == 0 || !starter.Start([this] { Run(); }, &thread_)) {
    MutexLock lock(&mutex_);
    queue_.clear();
    finished_ = true;
  }
}

SearchIndexLoader::~SearchIndexLoader() {
  cancelled_ = true;
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
    changed_.SignalAll();
  }
  if (thread_.joinable()) thread_.join();
}

void SearchIndexLoader::Prefer(const std::string& table) {
  MutexLock lock(&mutex_);
  const auto at = std::find(queue_.begin(), queue_.end(), table);
  if (at == queue_.end() || at == queue_.begin()) return;
  queue_.erase(at);
  queue_.push_front(table);
}

std::shared_ptr<const SearchIndex> SearchIndexLoader::IfRead(const std::string& table) {
  MutexLock lock(&mutex_);
  const auto at = read_.find(table);
  return at == read_.end() ? nullptr : at->second;
}

std::shared_ptr<const SearchIndex> SearchIndexLoader::Wait(const std::string& table) {
  if (std::find(tables_.begin(), tables_.end(), table) == tables_.end()) return nullptr;
  Prefer(table);
  MutexLock lock(&mutex_);
  changed_.Wait(&mutex_, [&] {
    mutex_.AssertHeld();
    return Settled(table);
  });
  const auto at = read_.find(table);
  return at == read_.end() ? nullptr : at->second;
}

bool SearchIndexLoader::Settled(const std::string& table) const {
  return finished_ || read_.count(table) != 0;
}

sqlite3* SearchIndexLoader::Open() {
  sqlite3* db = nullptr;
  std::string error;
  if (!OpenOfflineFile(path_, &db, &error)) return nullptr;
  // The file was opened by its path: read it only when that is still the
  // file the owner checked (its inode, held open by the owner's own
  // connection, is no other file's meanwhile).
  if (!(FileIdentity::Of(path_) == identity_) || !CheckOfflineFile(db, FileCheck::kTables, &error)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Looked at every thousand steps of a statement: a read under way ends
  // soon after the loader is told to stop.
  sqlite3_progress_handler(
      db, 1000, [](void* cancelled) { return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0; },
      &cancelled_);
  return db;
}

void SearchIndexLoader::Run() {
  sqlite3* const db = Open();
  {
    MutexLock lock(&mutex_);
    if (db == nullptr || stopping_) {
      finished_ = true;
      changed_.SignalAll();
      if (db != nullptr) sqlite3_close_v2(db);
      return;
    }
  }
  for (;;) {
    std::string table;
    {
      MutexLock lock(&mutex_);
      if (stopping_ || queue_.empty()) break;
      table = queue_.front();
      queue_.pop_front();
    }
    auto index = std::make_shared<SearchIndex>();
    std::string error;
    const bool ok = SearchIndex::Read(db, table, index.get(), &error);
    MutexLock lock(&mutex_);
    read_[table] = ok ? std::move(index) : nullptr;
    changed_.SignalAll();
  }
  Finish(db);
}

void SearchIndexLoader::Finish(sqlite3* db) {
  {
    MutexLock lock(&mutex_);
    finished_ = true;
    changed_.SignalAll();
  }
  sqlite3_close_v2(db);
}

}  // namespace vantu
