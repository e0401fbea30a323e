#include "runner/window/WindowMode.h"

#include <gtk/gtk.h>

#include "platform/Timing.h"
#include "runner/InputFeed.h"
#include "runner/window/BrowserWindow.h"
#include "runner/window/GlibMainThread.h"
#include "runner/window/PageBridge.h"
#include "runner/window/ProgramPages.h"
#include "runner/window/WindowSession.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

// How long the cloud's page may take to answer before the offline page
// shows instead.
timing::Millis CloudPageTimeout() { return timing::Scaled(timing::Millis(10000)); }

std::string Text(nsresult (nsIVantuData::*method)(nsAString&), nsIVantuData& object) {
  nsString value;
  (object.*method)(value);
  return Utf16ToUtf8ReplacingInvalid(value.Value());
}

void RunPendingEvents(EventThread& main) {
  bool ran = true;
  while (ran) main.ProcessNextEvent(false, &ran);
}

}  // namespace

bool CanOpenWindow() { return gtk_init_check(nullptr, nullptr); }

int RunWindow(EventThread& main, ComPtr<nsIVantuData> object, const std::string& profileFolder,
              const std::string& programFolder, const std::function<void(const std::string&)>& print) {
  // Lives to the process's end: a thread of the runtime may still be
  // waking the main thread through it when the window mode hands the main
  // thread back.
  static GlibMainThread glib(main);
  const std::string loginUrl = Text(&nsIVantuData::GetLoginUrl, *object.get());
  const std::string mainUrl = Text(&nsIVantuData::GetMainUrl, *object.get());
  ScriptSession script(main, object, print);
  PageBridge bridge(main, object, profileFolder + "/pelmo_offline.db", PageOrigins(loginUrl, mainUrl));
  object.reset();
  ProgramPages pages(programFolder + "ui");
  BrowserWindow::Options options;
  options.loginUrl = loginUrl;
  options.dataFolder = profileFolder;
  options.cloudTimeout = CloudPageTimeout();
  BrowserWindow window(bridge, pages, options);
  if (!window.Open()) return 4;
  WindowSession session(main, script, window, print);
  InputFeed input(main, [&session](const std::string& line) { session.RunLine(line); });
  window.Run();

  input.Stop();
  RunPendingEvents(main);
  script.Release();
  bridge.Release();
  glib.Detach();
  return 0;
}

}  // namespace vantu
