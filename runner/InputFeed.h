#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/core/EventThread.h"

namespace vantu {

// Standard input for a main thread that another loop runs (the window's):
// lines are read on a thread of their own and handed to the main thread as
// events, one line at a time, in order; a line starts only when the one
// before has ended, even when that one waits and so runs the main thread's
// events meanwhile. The end of input ends nothing.
//
// Thread rules: made, stopped and destroyed on the main thread; `handler`
// runs there.
class InputFeed {
 public:
  using Handler = std::function<void(const std::string& line)>;

  InputFeed(EventThread& main, Handler handler);
  ~InputFeed();
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  // No more lines are run, queued or later ones. The reading thread, which
  // may wait on an input that never ends, is left to the process's end.
  void Stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantu
