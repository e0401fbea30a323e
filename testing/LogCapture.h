/*
 * Registers itself with glog as a log sink for its whole lifetime and keeps the message text of
 * each ERROR-severity line, which a test reads through Errors.
 */
#pragma once

// Test support: collects the text of every ERROR line logged while it lives.

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace vantu {

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
            const char* message, size_t length) override {
    // Every other severity, WARNING and FATAL included, is dropped here.
    if (severity != google::GLOG_ERROR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.emplace_back(message, length);
  }

  std::vector<std::string> Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

}  // namespace vantu
