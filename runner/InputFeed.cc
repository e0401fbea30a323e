#include "runner/InputFeed.h"

#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "runtime/glue/nsRunnable.h"

namespace vantu {

struct InputFeed::Shared {
  std::mutex mutex;
  std::deque<std::string> lines;  // guarded by mutex
  EventThread* main = nullptr;    // guarded by mutex; null once stopped
  // Main thread only.
  Handler handler;
  bool running = false;

  // Main thread: runs the queued lines unless a line is running already
  // (that one's loop takes them when it ends).
  void Pump() {
    if (running) return;
    running = true;
    for (;;) {
      std::string line;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (main == nullptr || lines.empty()) break;
        line = std::move(lines.front());
        lines.pop_front();
      }
      handler(line);
    }
    running = false;
  }
};

namespace {

class PumpEvent final : public nsRunnable {
 public:
  explicit PumpEvent(std::shared_ptr<InputFeed::Shared> shared) : shared_(std::move(shared)) {}
  nsresult Run() override {
    shared_->Pump();
    return NS_OK;
  }

 private:
  std::shared_ptr<InputFeed::Shared> shared_;
};

}  // namespace

InputFeed::InputFeed(EventThread& main, Handler handler) : shared_(std::make_shared<Shared>()) {
  shared_->main = &main;
  shared_->handler = std::move(handler);
  std::shared_ptr<Shared> shared = shared_;
  std::thread([shared] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->main == nullptr) return;
      shared->lines.push_back(line);
      ComPtr<nsIRunnable> pump(new PumpEvent(shared));
      shared->main->Dispatch(pump.get(), nsIEventTarget::DISPATCH_NORMAL);
    }
  }).detach();
}

InputFeed::~InputFeed() { Stop(); }

void InputFeed::Stop() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->main = nullptr;
  shared_->lines.clear();
}

}  // namespace vantu
