#pragma once

#include <functional>
#include <string>

#include "runtime/core/EventThread.h"
#include "runner/ScriptSession.h"
#include "runner/window/BrowserWindow.h"

namespace vantu {

// The runner's input lines in window mode: every line of the headless
// runner, run by the same ScriptSession on the same object the pages use,
// and three lines of the window's own:
//   {"eval":JS}         -> {"eval":JS,"ok":true,"result":VALUE} (VALUE: the JSON form of
//                          JS's value in the current page, a Promise awaited) or
//                          {"eval":JS,"ok":false,"error":"..."}
//   {"snapshot":PATH}   -> {"snapshot":PATH,"ok":true}, a PNG of the window's page written
//                          to PATH (or "ok":false with "error")
//   {"close":true}      -> {"closed":true}, and the window closes
// Each line's output is printed before the next line starts; the main
// thread's events run while a line waits.
//
// Thread rules: main thread only.
class WindowSession {
 public:
  using Printer = std::function<void(const std::string& line)>;

  WindowSession(EventThread& main, ScriptSession& script, BrowserWindow& window, Printer print);

  void RunLine(const std::string& line);

 private:
  void RunEval(const std::string& script);
  void RunSnapshot(const std::string& path);
  // Runs the main thread until `done` holds or the window has closed.
  void WaitFor(const bool& done);

  EventThread& main_;
  ScriptSession& script_;
  BrowserWindow& window_;
  const Printer print_;
};

}  // namespace vantu
