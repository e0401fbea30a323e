#pragma once

#include <glib.h>

#include "runtime/core/EventThread.h"

namespace vantu {

// The runtime's main thread under the GLib main loop of the window: one loop,
// not two. The runtime's events and due timers run from a source of the
// loop's default context (so that any iteration of that context runs them,
// the window's own loop and the nested ones of GTK alike), and the runtime's
// waits on the main thread (a host-client wait, RunUntil) iterate the context
// (so that the window repaints and page timers tick while they wait). Events
// handed to the main thread from other threads wake the context at once; an
// idle window is woken by nothing but its next timer.
//
// Thread rules: Attach and Detach on the main thread; the waiter's Interrupt
// from any thread.
class GlibMainThread final : public MainLoopWaiter {
 public:
  // Ties `main` (the runtime's main thread, the calling thread) to the
  // default context until Detach.
  explicit GlibMainThread(EventThread& main);
  ~GlibMainThread();
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  // Hands the main thread's waits back to the runtime and removes the
  // source. REQUIRES: no other thread of the runtime runs any more.
  void Detach();

  void Block(std::chrono::steady_clock::time_point until) override;
  void Interrupt() override;

 private:
  struct Source;
  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);

  EventThread& main_;
  GMainContext* const context_;
  GSource* source_ = nullptr;
};

// Milliseconds from now until `when`, rounded up, for a GLib timeout: 0 when
// it has come, -1 (no timeout) for time_point::max().
gint MillisecondsUntil(std::chrono::steady_clock::time_point when);

}  // namespace vantu
