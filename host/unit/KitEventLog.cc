#include "host/unit/KitEventLog.h"

#include <glog/logging.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace vantu {

namespace {

// The length snprintf wrote into a buffer of `size` bytes, given what it
// returned: cut to the buffer.
size_t FormatHead(size_t size, int written) {
  if (written < 0) return 0;
  return static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size - 1;
}

// Copies `text` to `out` as far as it fits before `end`; the new end.
char* Append(char* out, char* end, const char* text) {
  while (*text != '\0' && out < end) *out++ = *text++;
  return out;
}

}  // namespace

KitEventLog::KitEventLog() : thread_([this] { Run(); }) {}

KitEventLog::~KitEventLog() { Stop(); }

void KitEventLog::Log(uint64_t conn, const char* event, const std::string& detail) {
  char head[128];
  size_t length = FormatHead(sizeof head,
                             std::snprintf(head, sizeof head, "  > [ %llu, %s ]", static_cast<unsigned long long>(conn), event));
  Add(head, length, detail);
}

void KitEventLog::LogBytes(uint64_t conn, const char* event, size_t bytes) {
  // Two lines of every terminal request: put together by hand, which costs a
  // fraction of a formatted print.
  char head[128];
  char* const end = head + sizeof head;
  char* p = Append(head, end, "  > [ ");
  p = std::to_chars(p, end, conn).ptr;
  p = Append(p, end, ", ");
  p = Append(p, end, event);
  p = Append(p, end, " ] -> (");
  p = std::to_chars(p, end, bytes).ptr;
  p = Append(p, end, " bytes)");
  Add(head, static_cast<size_t>(p - head), std::string());
}

void KitEventLog::Log(const char* event, const std::string& detail) {
  char head[128];
  size_t length = FormatHead(sizeof head, std::snprintf(head, sizeof head, "  > [ %s ]", event));
  Add(head, length, detail);
}

void KitEventLog::Add(const char* head, size_t headLength, const std::string& detail) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) {
    // No writer any more: this line alone, at once.
    std::string line(head, headLength);
    if (!detail.empty()) line += " -> " + detail;
    line += '\n';
    lock.unlock();
    WriteBatch(&line);
    return;
  }
  const bool wasEmpty = pending_.empty();
  pending_.append(head, headLength);
  if (!detail.empty()) {
    pending_ += " -> ";
    pending_ += detail;
  }
  pending_ += '\n';
  if (wasEmpty) wake_.notify_one();
}

void KitEventLog::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void KitEventLog::Run() {
  std::string batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopping, and everything is written
      // A moment for more lines to join the batch: under load a batch then
      // holds hundreds of lines for one write, and the terminal threads wake
      // this thread once a batch instead of once a line.
      if (!stopping_) wake_.wait_for(lock, kGatherTime, [this] { return stopping_; });
      batch.swap(pending_);
    }
    WriteBatch(&batch);
    batch.clear();  // keeps its capacity for the next swap
  }
}

void KitEventLog::WriteBatch(std::string* text) {
  // One log entry holds at most kMaxEntryBytes (the log cuts longer ones):
  // a long batch goes out as several entries, split between lines.
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->size();
    if (end - start > kMaxEntryBytes) {
      size_t cut = text->rfind('\n', start + kMaxEntryBytes - 1);
      end = cut != std::string::npos && cut >= start ? cut + 1 : start + kMaxEntryBytes;
    }
    // The entry ends its last line itself.
    size_t length = end - start - ((*text)[end - 1] == '\n' ? 1 : 0);
    LOG(INFO) << std::string_view(text->data() + start, length);
    start = end;
  }
}

}  // namespace vantu
