#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace vantu {

// The TCP kit's event lines of the host ("  > [ 5, OnReceive ] -> (18 bytes)",
// several per terminal request), written to the log by a thread of its own
// in batches, one log entry for a few milliseconds' worth of lines, so that
// the terminals' threads never wait on a log write (host_bench's identify
// figures show what a write per line costs them).
//
// Lines keep the order in which they were logged, across threads.
// Threads: Log and LogBytes from any thread. Stop (or the destructor) writes
// every line logged before it and ends the writer; lines logged later are
// written at once on the logging thread. Nothing fails: a batch longer than
// one log entry holds goes out as several, split between lines.
class KitEventLog {
 public:
  KitEventLog();
  ~KitEventLog();  // Stop()

  KitEventLog(const KitEventLog&) = delete;
  KitEventLog& operator=(const KitEventLog&) = delete;

  // "  > [ <conn>, <event> ]", followed by " -> <detail>" when there is one.
  void Log(uint64_t conn, const char* event, const std::string& detail = std::string());
  // "  > [ <conn>, <event> ] -> (<bytes> bytes)": the receive and send lines.
  void LogBytes(uint64_t conn, const char* event, size_t bytes);
  // "  > [ <event> ]", followed by " -> <detail>" when there is one.
  void Log(const char* event, const std::string& detail = std::string());

  // Writes what is pending and ends the thread; later lines are written at
  // once on the calling thread. Safe to call more than once.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  // Where a line of a shard's text ends, and when it was logged.
  struct Mark {
    Clock::time_point time;
    size_t end;
  };
  // The lines some threads logged and the writer has not taken yet.
  struct alignas(64) Shard {
    Mutex mutex;
    std::string text GUARDED_BY(mutex);         // lines, each ending in "\n"
    std::vector<Mark> marks GUARDED_BY(mutex);  // one per line, in time order
    bool closed GUARDED_BY(mutex) = false;      // the writer has ended
  };
  // One line taken from a shard, for the merge.
  struct Taken {
    Clock::time_point time;
    size_t source;  // the shard, or kShards for the lines held back last time
    size_t begin;
    size_t end;
  };

  static constexpr size_t kShards = 64;
  static constexpr std::chrono::milliseconds kGatherTime{2};
  // Well below the log's own cut-off for one entry (30,000 bytes).
  static constexpr size_t kMaxEntryBytes = 16 * 1024;

  // Appends one line: `head`, then " -> " and `detail` when not empty.
  void Add(const char* head, size_t headLength, const std::string& detail);
  // The calling thread's shard.
  Shard& OwnShard();
  void Run();
  // Takes every shard's lines (closing the shards when `last`), merges them
  // by time with the lines held back before, and writes those logged before
  // `cutoff`; the rest are held back. Whether any line was written.
  bool WriteLinesBefore(Clock::time_point cutoff, bool last);
  // Whether some shard holds a line.
  bool AnyPending();
  // One log entry of the lines in `text` (each ends in "\n").
  static void WriteBatch(std::string* text);

  Shard shards_[kShards];

  // Used by the writer thread only.
  std::string heldText_;  // lines logged after the last cutoff
  std::vector<Mark> heldMarks_;
  std::vector<std::string> taken_;  // per shard: the text taken this round
  std::vector<std::vector<Mark>> takenMarks_;

  // The writer's sleep. `idle_` is set while it waits for a first line, so
  // that a logging thread wakes it then and only then.
  Mutex wakeMutex_;
  CondVar wake_;
  std::atomic<bool> idle_{false};
  bool stopping_ GUARDED_BY(wakeMutex_) = false;
  std::thread thread_;
};

}  // namespace vantu
