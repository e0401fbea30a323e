#include "runner/window/GlibMainThread.h"

#include <limits>

namespace vantu {
namespace {

// Events and timers run per dispatch before GTK gets its turn again: a flood
// of events must not starve the window's input and painting.
constexpr int kEventsPerDispatch = 64;

gboolean Nothing(gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

struct GlibMainThread::Source {
  GSource base;
  EventThread* main;
};

gint MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  using namespace std::chrono;
  if (when == steady_clock::time_point::max()) return -1;
  const auto now = steady_clock::now();
  if (when <= now) return 0;
  const auto ms = duration_cast<milliseconds>(when - now + milliseconds(1) - nanoseconds(1)).count();
  return ms >= std::numeric_limits<gint>::max() ? std::numeric_limits<gint>::max() : static_cast<gint>(ms);
}

// A runtime wait in progress (its Block iterates the context) runs the
// events itself, in its own order; the source then stays out of its way.
gboolean GlibMainThread::Prepare(GSource* source, gint* timeout) {
  EventThread* main = reinterpret_cast<Source*>(source)->main;
  *timeout = main->InRuntimeWait() ? -1 : MillisecondsUntil(main->NextWork());
  return *timeout == 0;
}

gboolean GlibMainThread::Check(GSource* source) {
  EventThread* main = reinterpret_cast<Source*>(source)->main;
  return !main->InRuntimeWait() && main->NextWork() <= std::chrono::steady_clock::now();
}

gboolean GlibMainThread::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->main->RunDue(kEventsPerDispatch);
  return G_SOURCE_CONTINUE;
}

GlibMainThread::GlibMainThread(EventThread& main) : main_(main), context_(g_main_context_default()) {
  static GSourceFuncs funcs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->main = &main_;
  // An event may run a loop of GTK's (not a runtime wait): the events
  // handed over meanwhile still run.
  g_source_set_can_recurse(source_, TRUE);
  g_source_set_name(source_, "vantu runtime events");
  g_source_attach(source_, context_);
  main_.SetWaiter(this);
}

GlibMainThread::~GlibMainThread() { Detach(); }

void GlibMainThread::Detach() {
  if (source_ == nullptr) return;
  main_.SetWaiter(nullptr);
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

void GlibMainThread::Block(std::chrono::steady_clock::time_point until) {
  const gint ms = MillisecondsUntil(until);
  if (ms == 0) return;
  GSource* alarm = nullptr;
  if (ms > 0) {
    alarm = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(alarm, Nothing, nullptr, nullptr);
    g_source_attach(alarm, context_);
  }
  g_main_context_iteration(context_, TRUE);
  if (alarm != nullptr) {
    g_source_destroy(alarm);
    g_source_unref(alarm);
  }
}

void GlibMainThread::Interrupt() { g_main_context_wakeup(context_); }

}  // namespace vantu
