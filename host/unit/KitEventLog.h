#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vantu {

// The TCP kit's event lines of the host ("  > [ 5, OnReceive ] -> (18 bytes)",
// several per terminal request), written to the log from a thread of its
// own, in batches: the lines that arrive while one batch is written go out
// together as the next, one log entry each batch. Writing every line on its
// own cost the terminal threads a flushed write each, which was most of a
// request's cost.
//
// Lines keep the order in which they were logged. Stop (or the destructor)
// writes every line logged before it. Thread-safe: Log from any thread.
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
  // Appends one line: `head`, then " -> " and `detail` when not empty.
  void Add(const char* head, size_t headLength, const std::string& detail);
  void Run();
  // One log entry of the lines in `text` (each ends in "\n").
  static void WriteBatch(std::string* text);

  static constexpr std::chrono::milliseconds kGatherTime{2};
  // Well below the log's own cut-off for one entry (30,000 bytes).
  static constexpr size_t kMaxEntryBytes = 16 * 1024;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;    // lines waiting, each ending in "\n"; guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace vantu
