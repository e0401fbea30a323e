#pragma once

#include <functional>
#include <string>

#include "component/nsIVantuData.h"
#include "runtime/core/EventThread.h"
#include "runner/ScriptSession.h"
#include "runtime/xpcom/ComPtr.h"

namespace vantu {

// Whether GTK can open a window here (a display it can reach). Initialises
// GTK on the calling thread, which becomes the window's.
bool CanOpenWindow();

// The runner's window mode, from a started runtime with the component's
// object to the window's end: the window shows the cloud's login page (or
// the offline page), standard input runs as in headless mode plus the
// window's own lines (WindowSession), and the window's close (by a person,
// {"close":true}, SIGTERM or SIGINT) ends it. Then the pending events run and
// the object is released, as at the end of the headless runner's input; the
// caller shuts the runtime down. Returns the exit status (0).
//
// `profileFolder` holds the offline database the pages read and the web
// view's own data (cookies, storage, cache).
int RunWindow(EventThread& main, ComPtr<nsIVantuData> object, const std::string& profileFolder,
              const std::string& programFolder, const std::function<void(const std::string&)>& print);

}  // namespace vantu
