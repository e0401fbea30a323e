#pragma once

#include <chrono>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GMainLoop GMainLoop;

namespace vantu {

class PageBridge;
class ProgramPages;

// The client's window: a GTK window titled "Vantu" with one web view that
// shows the cloud's pages and the program's own, its pages reaching the
// component through `bridge`.
//
// It opens the cloud's login page; when a page of the cloud cannot be loaded
// (refused, unreachable, no answer within `cloudTimeout`, an HTTP error) it
// shows the program's offline page instead, which then says that the cloud
// cannot be reached. A link to another origin opens in the desktop's browser
// (or nowhere, when there is none); the window never navigates to file: or
// to a scheme it does not know.
//
// Thread rules: main thread only, under the GLib main loop (GlibMainThread).
class BrowserWindow {
 public:
  struct Options {
    std::string loginUrl;       // empty: the offline page at once
    std::string dataFolder;     // the profile's folder for cookies, storage and cache
    std::chrono::milliseconds cloudTimeout{10000};
  };
  using Done = std::function<void(bool ok, const std::string& valueOrError)>;

  BrowserWindow(PageBridge& bridge, ProgramPages& pages, Options options);
  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // Shows the window with the login page. false when GTK has no display.
  bool Open();
  // Runs the GLib main loop until the window has closed.
  void Run();
  // Closes the window (the loop of Run then ends). Safe to call twice.
  void Close();
  bool closed() const { return closed_; }

  // Test hooks. Eval runs `script` in the current page and hands `done` its
  // value as JSON (a Promise awaited), or the error's text. Snapshot writes a
  // PNG of the visible page to `path`.
  void Eval(const std::string& script, Done done);
  void Snapshot(const std::string& path, Done done);

 private:
  void ShowOffline();
  void CancelCloudTimer();
  static void OnDestroy(GtkWidget*, void* self);
  static void OnLoadChanged(WebKitWebView* view, int event, void* self);
  static int OnLoadFailed(WebKitWebView* view, int event, const char* uri, void* error, void* self);
  static int OnDecidePolicy(WebKitWebView* view, void* decision, int type, void* self);
  static GtkWidget* OnCreate(WebKitWebView* view, void* action, void* self);
  static int OnCloudTimeout(void* self);
  static int OnStopSignal(void* self);
  static void OnWebProcessGone(WebKitWebView* view, int reason, void* self);

  PageBridge& bridge_;
  ProgramPages& pages_;
  const Options options_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GMainLoop* loop_ = nullptr;
  unsigned cloudTimer_ = 0;
  unsigned stopSignals_[2] = {0, 0};
  bool closed_ = false;
};

}  // namespace vantu
