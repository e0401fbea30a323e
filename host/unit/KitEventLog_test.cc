/*
 * Tests that KitEventLog writes every line, with the right text and in the order logged, by
 * collecting each INFO message glog hands to its sinks. InfoCapture registers itself with glog
 * while it lives and appends each INFO message plus a newline under its mutex; Lines splits that
 * text back into lines. Each test creates the log in an inner scope and reads the capture only
 * after it, so it expects every line written by then.
 */
#include "host/unit/KitEventLog.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantu {
namespace {

// Every INFO entry's text, in the order the log received them.
class InfoCapture : public google::LogSink {
 public:
  InfoCapture() { google::AddLogSink(this); }
  ~InfoCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    // Only INFO entries are kept, so the counts in the tests ignore any other severity.
    if (severity != google::GLOG_INFO) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The added newline is what Lines splits on, so a message holding its own newline would count
    // as several lines.
    text_.append(message, length).append("\n");
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    std::istringstream in(text_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

TEST(KitEventLogTest, EveryLineArrivesInOrderByTheStop) {
  InfoCapture capture;
  const int kThreads = 4;
  const int kLines = 5000;
  {
    KitEventLog log;
    log.Log("OnPrepareListen", "bind address: 0.0.0.0:8136");
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.LogBytes(static_cast<uint64_t>(t), "OnReceive", static_cast<size_t>(i));
      });
    }
    for (std::thread& thread : threads) thread.join();
    log.Log(7, "OnClose");
    log.Stop();
    log.Log("OnShutdown");  // after the stop: written at once
  }
  std::vector<std::string> lines = capture.Lines();
  // The three extra lines are the listen, close and shutdown lines around the threads' lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 3));
  EXPECT_EQ(lines.front(), "  > [ OnPrepareListen ] -> bind address: 0.0.0.0:8136");
  // OnClose is second to last because OnShutdown is logged after Stop.
  EXPECT_EQ(lines[lines.size() - 2], "  > [ 7, OnClose ]");
  EXPECT_EQ(lines.back(), "  > [ OnShutdown ]");
  // Each thread's lines in the order it logged them.
  std::vector<int> next(kThreads + 1, 0);
  // Starting at 1 and stopping two short skips the first line and the last two, leaving only the
  // threads' lines.
  for (size_t i = 1; i + 2 < lines.size(); ++i) {
    unsigned long long conn = 0;
    size_t bytes = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "  > [ %llu, OnReceive ] -> (%zu bytes)", &conn, &bytes), 2) << lines[i];
    // next is indexed by connection 1 to 4, so connection 2's third line must say 2 bytes.
    ASSERT_EQ(bytes, static_cast<size_t>(next[conn]++)) << "connection " << conn;
  }
}

// Two threads take turns: each line is logged after the other thread's
// previous one, so the log must show them strictly alternating, whatever
// batches and buffers the lines went through.
TEST(KitEventLogTest, LinesOfDifferentThreadsKeepTheOrderInWhichTheyWereLogged) {
  InfoCapture capture;
  const int kTurns = 20000;
  {
    KitEventLog log;
    std::atomic<int> turn{0};
    // A player logs only when turn's parity equals `me`, and incrementing turn after logging hands
    // the next turn to the other thread.
    auto player = [&log, &turn](int me) {
      for (int i = 0; i < kTurns; ++i) {
        while (turn.load() % 2 != me) std::this_thread::yield();
        log.LogBytes(static_cast<uint64_t>(me + 1), "OnReceive", static_cast<size_t>(i));
        ++turn;
      }
    };
    std::thread first(player, 0);
    std::thread second(player, 1);
    first.join();
    second.join();
  }
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kTurns));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string expected =
        "  > [ " + std::to_string(i % 2 + 1) + ", OnReceive ] -> (" + std::to_string(i / 2) + " bytes)";
    ASSERT_EQ(lines[i], expected) << "line " << i;
  }
}

}  // namespace
}  // namespace vantu
