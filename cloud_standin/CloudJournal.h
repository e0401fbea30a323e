#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include <json/value.h>

namespace vantu {

// The stand-in cloud's record of every request it received: one JSON object
// per line, written and flushed before the request is answered, so that a
// caller who got its answer finds the line already in the file.
//
// Members of a line: "seq" (1, 2, ...), "receivedMs" (milliseconds since the
// server started, steady clock), "operation", "command" (deciphered name),
// "commandCipher" (as sent), "input", "headers" (HTTP header name -> value
// as received), "request" (the raw HTTP request: header lines and body; cut
// after 1 MiB).
//
// Thread rules: Write may be called from any thread.
class CloudJournal {
 public:
  CloudJournal();
  ~CloudJournal();

  // Opens (truncates) the journal file; an empty path keeps no journal.
  bool Open(const std::string& path);

  // Adds "seq" and "receivedMs" to `entry` and writes it as one line.
  void Write(Json::Value entry);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;  // guarded by mutex_
  long long seq_ = 0;          // guarded by mutex_
  const std::chrono::steady_clock::time_point start_;
};

}  // namespace vantu
