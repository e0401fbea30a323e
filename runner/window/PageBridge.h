#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "component/nsIVantuData.h"
#include "runtime/core/EventThread.h"
#include "runner/offline/OfflineRows.h"
#include "runner/window/PageOrigin.h"
#include "runtime/xpcom/ComPtr.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace vantu {

class PageDelivery;

// The native end of `vantu` in the window's pages (BridgeScripts.h has the
// page's end). A request of a page runs as an event of the runtime's main
// thread, on the same object the runner's JSON lines use, through the same
// method table (ScriptCalls.h); its answer goes back to the page that asked.
//
//   {"kind":"call","name":N,"args":[...]}  -> {"status":S,"result":R[,"out":{...}]}
//                                             or {"status":"NS_ERROR_INVALID_ARG","result":null,"error":E}
//   {"kind":"rows","table":T,"options":{"search":S,"offset":O,"limit":L}}
//                                          -> {"columns":[...],"rows":[[...]],"total":N} or {"error":E}
//
// A request is outside input: one that is not JSON, too large, of another
// shape, or from a document whose origin is not allowed gets an error
// answer, never a call. A callback argument ({"$callback":KEY}) becomes a
// host callback whose calls go to the page, in order, as long as the window
// shows a page of an allowed origin.
//
// Thread rules: main thread only.
class PageBridge {
 public:
  static constexpr size_t kMaxRequestBytes = 1 << 20;

  PageBridge(EventThread& main, ComPtr<nsIVantuData> object, const std::string& offlineDatabase,
             PageOrigins origins);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Registers the handler and injects the page scripts into `manager`, whose
  // pages `view` shows.
  void Attach(WebKitUserContentManager* manager, WebKitWebView* view);
  // The view is going: no more answers or callbacks reach it.
  void Detach();
  // Drops the bridge's reference to the object; later calls are answered
  // with an error.
  void Release();

  // Whether the view shows a page of an allowed origin now.
  bool ShowsAllowedPage() const;
  // One request's answer (JSON text), as the handler runs it.
  std::string Answer(const std::string& request);

  const PageOrigins& origins() const { return origins_; }

 private:
  std::string AnswerCall(const Json::Value& request);
  std::string AnswerRows(const Json::Value& request);

  EventThread& main_;
  ComPtr<nsIVantuData> object_;
  OfflineRows rows_;
  const PageOrigins origins_;
  std::shared_ptr<PageDelivery> delivery_;
  WebKitUserContentManager* manager_ = nullptr;
  unsigned long handlerId_ = 0;
};

}  // namespace vantu
