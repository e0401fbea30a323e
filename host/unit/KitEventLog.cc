#include "host/unit/KitEventLog.h"

#include <glog/logging.h>

#include <algorithm>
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

// Each logging thread puts its lines in one of several shards, under that
// shard's lock, with the time it logged them: the terminals' threads thus
// share no lock and no buffer on every request. The writer merges the shards
// by time. It takes only the lines logged before the moment it began to
// collect; a later one waits for the next batch, so no line can overtake
// one logged before it on another thread.

KitEventLog::KitEventLog() : taken_(kShards), takenMarks_(kShards), thread_([this] { Run(); }) {}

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

KitEventLog::Shard& KitEventLog::OwnShard() {
  // Threads take the shards in turn, so that the terminals' threads rarely
  // share one.
  static std::atomic<size_t> nextShard{0};
  thread_local const size_t index = nextShard.fetch_add(1) % kShards;
  return shards_[index];
}

void KitEventLog::Add(const char* head, size_t headLength, const std::string& detail) {
  Shard& shard = OwnShard();
  {
    MutexLock lock(&shard.mutex);
    if (!shard.closed) {
      shard.text.append(head, headLength);
      if (!detail.empty()) {
        shard.text += " -> ";
        shard.text += detail;
      }
      shard.text += '\n';
      // Taken under the lock: the writer's cutoff depends on it.
      shard.marks.push_back(Mark{Clock::now(), shard.text.size()});
    } else {
      // No writer any more: this line alone, at once.
      std::string line(head, headLength);
      if (!detail.empty()) line += " -> " + detail;
      line += '\n';
      WriteBatch(&line);
      return;
    }
  }
  if (idle_.load()) {
    MutexLock lock(&wakeMutex_);
    idle_.store(false);
    wake_.Signal();
  }
}

void KitEventLog::Stop() {
  {
    MutexLock lock(&wakeMutex_);
    stopping_ = true;
  }
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
}

void KitEventLog::Run() {
  for (;;) {
    {
      MutexLock lock(&wakeMutex_);
      if (stopping_) break;
    }
    if (WriteLinesBefore(Clock::now(), false) || !heldMarks_.empty()) {
      // A moment for more lines to join the next batch: under load a batch
      // then holds hundreds of lines for one write.
      MutexLock lock(&wakeMutex_);
      wake_.WaitUntil(&wakeMutex_, Clock::now() + kGatherTime, [this] {
        wakeMutex_.AssertHeld();
        return stopping_;
      });
      continue;
    }
    // Nothing logged: sleep until a line comes. The shards are looked at
    // once more after idle_ is set, so that a line added before a logging
    // thread could see it is not left waiting.
    idle_.store(true);
    if (AnyPending()) {
      idle_.store(false);
      continue;
    }
    MutexLock lock(&wakeMutex_);
    wake_.Wait(&wakeMutex_, [this] {
      wakeMutex_.AssertHeld();
      return stopping_ || !idle_.load();
    });
    idle_.store(false);
  }
  WriteLinesBefore(Clock::time_point::max(), true);
}

bool KitEventLog::AnyPending() {
  for (Shard& shard : shards_) {
    MutexLock lock(&shard.mutex);
    if (!shard.marks.empty()) return true;
  }
  return false;
}

bool KitEventLog::WriteLinesBefore(Clock::time_point cutoff, bool last) {
  // A line logged from here on is stamped after the cutoff: it can only
  // belong to a later batch, whichever shard it is in.
  for (size_t i = 0; i < kShards; ++i) {
    taken_[i].clear();
    takenMarks_[i].clear();
    MutexLock lock(&shards_[i].mutex);
    shards_[i].closed = last;
    std::swap(shards_[i].text, taken_[i]);  // the shard keeps the capacity of the last round's text
    std::swap(shards_[i].marks, takenMarks_[i]);
  }
  std::vector<Taken> lines;
  auto takeAll = [&lines](size_t source, const std::vector<Mark>& marks) {
    size_t begin = 0;
    for (const Mark& mark : marks) {
      lines.push_back(Taken{mark.time, source, begin, mark.end});
      begin = mark.end;
    }
  };
  takeAll(kShards, heldMarks_);
  for (size_t i = 0; i < kShards; ++i) takeAll(i, takenMarks_[i]);
  // Stable: the lines of one shard keep their order, also at equal times.
  std::stable_sort(lines.begin(), lines.end(), [](const Taken& a, const Taken& b) { return a.time < b.time; });
  std::string batch;
  std::string held;
  std::vector<Mark> heldMarks;
  for (const Taken& line : lines) {
    const std::string& text = line.source == kShards ? heldText_ : taken_[line.source];
    if (line.time < cutoff) {
      batch.append(text, line.begin, line.end - line.begin);
    } else {
      held.append(text, line.begin, line.end - line.begin);
      heldMarks.push_back(Mark{line.time, held.size()});
    }
  }
  heldText_.swap(held);
  heldMarks_.swap(heldMarks);
  if (batch.empty()) return false;
  WriteBatch(&batch);
  return true;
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
