/*
 * Runs one GTK window holding one WebKit view, with its web data kept under the profile's folder
 * and the bridge attached before the first load. OnLoadChanged arms cloudTimer_ when a load of the
 * login URL's origin starts and cancels it on commit. A timeout, a failed load or an HTTP error
 * status of that origin switches the view to the program's offline page. OnDecidePolicy keeps
 * allowed origins in the view and sends other web links to the desktop's browser. Every way of
 * closing ends in OnDestroy, which detaches the bridge, clears the view and quits the loop.
 */
#include "runner/window/BrowserWindow.h"

#include <cairo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

#include "runner/window/PageBridge.h"
#include "runner/window/PageOrigin.h"
#include "runner/window/ProgramPages.h"

namespace vantu {
namespace {

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 800;
constexpr char kOfflinePage[] = "offline.html?cloud=unreachable";

struct SnapshotCall {
  std::string path;
  BrowserWindow::Done done;
};

// Second step of Eval. It hands done the value as JSON text ("null" for undefined) or the error's
// text, then frees the Done that Eval allocated.
void OnEvalDone(GObject* view, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<BrowserWindow::Done*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    (*done)(false, error != nullptr ? error->message : "the script failed");
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    (*done)(true, json != nullptr ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  delete done;
}

// Writes the visible region as a PNG, reporting a write failure with cairo's status text, then
// frees the SnapshotCall made by Snapshot.
void OnSnapshotDone(GObject* view, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SnapshotCall*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface == nullptr) {
    call->done(false, error != nullptr ? error->message : "no picture of the page");
    if (error != nullptr) g_error_free(error);
  } else {
    const cairo_status_t status = cairo_surface_write_to_png(surface, call->path.c_str());
    call->done(status == CAIRO_STATUS_SUCCESS, status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status));
    cairo_surface_destroy(surface);
  }
  delete call;
}

// A link to a page no allowed origin serves goes to the desktop's browser;
// without one it goes nowhere.
void OpenInDesktopBrowser(const char* uri) {
  GError* error = nullptr;
  // Fails when no application handles the scheme; the link is then only reported on standard
  // error.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "pelmorunner: not opening %s: %s\n", uri, error != nullptr ? error->message : "no browser");
    if (error != nullptr) g_error_free(error);
  }
}

// Content a page makes itself; it is allowed in the view only when it does not ask for a new
// window.
bool IsEmbeddedContent(const char* scheme) {
  return g_strcmp0(scheme, "about") == 0 || g_strcmp0(scheme, "data") == 0 || g_strcmp0(scheme, "blob") == 0;
}

bool IsWeb(const char* scheme) { return g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0; }

}  // namespace

BrowserWindow::BrowserWindow(PageBridge& bridge, ProgramPages& pages, Options options)
    : bridge_(bridge), pages_(pages), options_(std::move(options)) {}

// Close runs first, so OnDestroy detaches the bridge while this object still exists. The signal
// sources are then removed so that SIGTERM and SIGINT no longer call into it.
BrowserWindow::~BrowserWindow() {
  Close();
  for (unsigned& id : stopSignals_) {
    if (id != 0) g_source_remove(id);
    id = 0;
  }
  CancelCloudTimer();
  if (context_ != nullptr) g_object_unref(context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

bool BrowserWindow::Open() {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  const std::string data = options_.dataFolder + "/webkit";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data + "/data").c_str(), "base-cache-directory",
                                      (data + "/cache").c_str(), nullptr);
  // The context keeps its own reference to the data manager, so ours is dropped at once. Cookies,
  // storage and cache go under dataFolder/webkit/data and dataFolder/webkit/cache.
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // ProgramPages registers on the context before any view is made on it.
  pages_.Register(context_);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Developer tools, script-opened windows and file: cross access are off, and page console
  // messages never reach standard output.
  g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-write-console-messages-to-stdout", FALSE, "default-charset", "utf-8", nullptr);
  // Attached before any load, so the bridge's scripts reach the first document.
  bridge_.Attach(content, view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Vantu");
  gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessGone), this);
  // Each source stays installed, since OnStopSignal returns G_SOURCE_CONTINUE, until the
  // destructor removes it by these ids.
  stopSignals_[0] = g_unix_signal_add(SIGTERM, OnStopSignal, this);
  stopSignals_[1] = g_unix_signal_add(SIGINT, OnStopSignal, this);
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));

  // With no loginUrl, cloud is always false in the load handlers, so neither the timer nor the
  // offline switch ever fires.
  if (options_.loginUrl.empty()) {
    ShowOffline();
  } else {
    webkit_web_view_load_uri(view_, options_.loginUrl.c_str());
  }
  return true;
}

// A window closed before Run has already had its quit call, so running the loop then would never
// return; hence the closed_ check.
void BrowserWindow::Run() {
  if (loop_ == nullptr) loop_ = g_main_loop_new(nullptr, FALSE);
  if (!closed_) g_main_loop_run(loop_);
}

// Destroying fires OnDestroy, which sets window_ to null, so a second call does nothing.
void BrowserWindow::Close() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

// After this, view_ is null, which Eval, Snapshot, ShowOffline and OnCloudTimeout check before
// touching the view.
void BrowserWindow::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  self->closed_ = true;
  self->CancelCloudTimer();
  self->bridge_.Detach();
  self->view_ = nullptr;
  self->window_ = nullptr;
  if (self->loop_ != nullptr) g_main_loop_quit(self->loop_);
}

int BrowserWindow::OnStopSignal(gpointer data) {
  static_cast<BrowserWindow*>(data)->Close();
  return G_SOURCE_CONTINUE;
}

void BrowserWindow::ShowOffline() {
  CancelCloudTimer();
  if (view_ == nullptr) return;
  webkit_web_view_load_uri(view_, ProgramPageUri(kOfflinePage).c_str());
}

void BrowserWindow::CancelCloudTimer() {
  if (cloudTimer_ != 0) g_source_remove(cloudTimer_);
  cloudTimer_ = 0;
}

// cloudTimer_ is cleared first because returning G_SOURCE_REMOVE removes this source, and
// ShowOffline's CancelCloudTimer must not remove it again. The stalled cloud load is stopped
// before the offline page loads.
int BrowserWindow::OnCloudTimeout(gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  self->cloudTimer_ = 0;
  if (self->view_ != nullptr) webkit_web_view_stop_loading(self->view_);
  self->ShowOffline();
  return G_SOURCE_REMOVE;
}

// cloud is true when the current URI shares the login URL's origin. A started cloud load arms the
// timer for cloudTimeout, 10000 ms by default, and any commit cancels it. A committed cloud page
// with a status of 400 or more, say 503, gives way to the offline page. The offline page's own
// start cancels any timer.
void BrowserWindow::OnLoadChanged(WebKitWebView* view, int event, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const bool cloud = uri != nullptr && !self->options_.loginUrl.empty() &&
                     OriginOf(uri) == OriginOf(self->options_.loginUrl);
  if (event == WEBKIT_LOAD_STARTED) {
    self->CancelCloudTimer();
    if (cloud) {
      self->cloudTimer_ = g_timeout_add(static_cast<guint>(self->options_.cloudTimeout.count()), OnCloudTimeout, self);
    }
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    self->CancelCloudTimer();
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    if (cloud && response != nullptr && webkit_uri_response_get_status_code(response) >= 400) self->ShowOffline();
  }
}

// TRUE tells WebKit the failure is handled, so its error page is not shown. Failures of other
// origins return FALSE and keep WebKit's default.
int BrowserWindow::OnLoadFailed(WebKitWebView*, int, const char* uri, void* failure, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  const GError* error = static_cast<const GError*>(failure);
  // A load given up for another one (ours included) is no failure of the cloud.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (self->options_.loginUrl.empty() || OriginOf(uri != nullptr ? uri : "") != OriginOf(self->options_.loginUrl)) {
    return FALSE;
  }
  self->ShowOffline();
  return TRUE;
}

int BrowserWindow::OnDecidePolicy(WebKitWebView* view, void* decisionPointer, int type, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  // Response decisions are left to WebKit's default by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* decision = WEBKIT_POLICY_DECISION(decisionPointer);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (uri != nullptr && self->bridge_.origins().Allows(uri)) {
    // The window is the only one: a page of ours asking for a new window
    // gets it in this one.
    if (newWindow) {
      webkit_policy_decision_ignore(decision);
      webkit_web_view_load_uri(view, uri);
    } else {
      webkit_policy_decision_use(decision);
    }
  } else if (IsWeb(scheme) &&
             (newWindow || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)) {
    webkit_policy_decision_ignore(decision);
    if (newWindow || webkit_navigation_action_is_user_gesture(action)) OpenInDesktopBrowser(uri);
  } else if (!newWindow && (IsWeb(scheme) || IsEmbeddedContent(scheme))) {
    // Frames of pages, and pages a page moves to by itself: shown without
    // the component.
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);  // file:, and schemes the window does not know
  }
  // Every navigation reaching here has been used or ignored, so TRUE stops WebKit's own decision.
  return TRUE;
}

// Returning null makes no second view; new-window navigation is already handled in OnDecidePolicy.
GtkWidget* BrowserWindow::OnCreate(WebKitWebView*, void*, gpointer) { return nullptr; }

// Reloads the current page so that the end of the web process does not leave the view blank.
void BrowserWindow::OnWebProcessGone(WebKitWebView* view, int, gpointer) {
  std::fprintf(stderr, "pelmorunner: the page's process ended; loading the page again\n");
  webkit_web_view_reload(view);
}

void BrowserWindow::Eval(const std::string& script, Done done) {
  if (view_ == nullptr) return done(false, "the window has closed");
  if (!g_utf8_validate(script.data(), static_cast<gssize>(script.size()), nullptr)) {
    return done(false, "the script is not UTF-8");
  }
  // Compiled by the window, not by the page's eval (which a page's content
  // security policy may forbid). An expression gives its value; anything
  // else runs as a function's body and gives what it returns. Whether the
  // script is an expression is asked first without running it: after a
  // return, it is compiled and never run.
  auto call = [](WebKitWebView* view, const std::string& body, GAsyncReadyCallback ready, gpointer data) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, ready, data);
  };
  struct Pending {
    std::string script;
    Done done;
    decltype(call) run;
  };
  // Pending lives until the probe's callback, which moves done into a new Done for OnEvalDone and
  // then deletes Pending.
  auto* pending = new Pending{script, std::move(done), call};
  // The probe compiles only when the script is an expression, and the leading return keeps it from
  // running. The newline before the parenthesis keeps a trailing // comment from swallowing it.
  call(view_, "return 0;\n(" + script + "\n);", [](GObject* view, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    JSCValue* checked = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool expression = checked != nullptr;
    if (checked != nullptr) g_object_unref(checked);
    if (error != nullptr) g_error_free(error);
    // For "1 + 1" the probe compiles, so "return (1 + 1\n);" runs and done gets "2". For "let a =
    // 1; return a" the probe fails, the script runs as the body, and done gets "1".
    const std::string body = expression ? "return (" + pending->script + "\n);" : pending->script;
    pending->run(WEBKIT_WEB_VIEW(view), body, OnEvalDone, new Done(std::move(pending->done)));
    delete pending;
  }, pending);
}

// OnSnapshotDone owns the SnapshotCall holding path and done, and frees it.
void BrowserWindow::Snapshot(const std::string& path, Done done) {
  if (view_ == nullptr) return done(false, "the window has closed");
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               OnSnapshotDone, new SnapshotCall{path, std::move(done)});
}

}  // namespace vantu
