#pragma once

#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "runner/offline/OfflineFile.h"
#include "runner/offline/SearchIndex.h"

namespace vantu {

class ThreadStarter;

// Reads the search indexes of a few tables of one offline database in the
// background, so that the first search of a list finds its index read or
// well on the way (the read of a list of 100,000 houses takes longer than a
// search may).
//
// The reads run on a thread of the loader's own, on a connection of its own
// (OfflineFile.h's settings and table check), one table after the other in
// the order given, a table asked for moved to the front. The loader reads
// the file that `identity` names and nothing else: when its path names
// another file by the time the connection is open, it reads nothing.
//
// Without a thread (an SQLite built for one thread, or none to be had) it
// reads nothing, and the caller reads for itself.
//
// Thread rules: the public methods are for one thread at a time (the
// owner's); the destructor stops a read in progress and waits for the
// thread.
class SearchIndexLoader {
 public:
  SearchIndexLoader(std::string path, const FileIdentity& identity, std::vector<std::string> tables,
                    ThreadStarter& starter);
  ~SearchIndexLoader();
  SearchIndexLoader(const SearchIndexLoader&) = delete;
  SearchIndexLoader& operator=(const SearchIndexLoader&) = delete;

  // Reads `table` next if it is still to be read.
  void Prefer(const std::string& table);
  // The index of `table` once read; nullptr while it is not (never waits).
  std::shared_ptr<const SearchIndex> IfRead(const std::string& table);
  // The index of `table`, waiting for its read (moved to the front first);
  // nullptr when the loader does not read it: not one of its tables, no
  // thread, or the read failed.
  std::shared_ptr<const SearchIndex> Wait(const std::string& table);

 private:
  void Run();
  // The connection to the file `identity_` names, checked; nullptr when
  // there is none.
  sqlite3* Open();
  // Marks the reads finished and closes `db`.
  void Finish(sqlite3* db) EXCLUDES(mutex_);
  bool Settled(const std::string& table) const REQUIRES(mutex_);

  // Constant after construction.
  const std::string path_;
  const FileIdentity identity_;
  const std::vector<std::string> tables_;

  Mutex mutex_;
  CondVar changed_;                                                      // a read ended, or stop
  std::deque<std::string> queue_ GUARDED_BY(mutex_);                     // to be read, in order
  std::map<std::string, std::shared_ptr<const SearchIndex>> read_ GUARDED_BY(mutex_);  // nullptr: failed
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;  // the thread reads no more (or never ran)
  // Set by the destructor; SQLite's progress handler ends a statement under
  // way once it is (an interrupt would be lost between two statements).
  std::atomic<bool> cancelled_{false};

  std::thread thread_;
};

}  // namespace vantu
