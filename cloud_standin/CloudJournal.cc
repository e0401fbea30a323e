/*
 * Records each request as one JSON line in the journal file. Write stamps every entry with a
 * sequence number and its milliseconds since construction, both under one mutex. Open can replace
 * or close the file; the count and the clock carry on across it.
 */
#include "cloud_standin/CloudJournal.h"

#include "cloud_standin/CloudResponder.h"

namespace vantu {

CloudJournal::CloudJournal() : start_(std::chrono::steady_clock::now()) {}

CloudJournal::~CloudJournal() {
  if (file_ != nullptr) std::fclose(file_);
}

bool CloudJournal::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (path.empty()) return true;
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

void CloudJournal::Write(Json::Value entry) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // The stamp and the count happen even when no file is open, so "seq" keeps rising across Open
  // calls. The flush after each line puts it in the file before Write returns.
  entry["seq"] = static_cast<Json::Int64>(++seq_);
  entry["receivedMs"] = static_cast<Json::Int64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
  if (file_ == nullptr) return;
  const std::string line = CompactJson(entry) + "\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace vantu
