/*
 * Takes JSON requests that the relay script posts from an allowed page, queues each as a
 * FunctionEvent on the runtime's main thread, and sends the answer string back through the WebKit
 * reply held meanwhile. Answer checks the text and routes "call" requests to CallMethod on the
 * component and "rows" requests to the offline rows store. PendingReply keeps the reply and its
 * JavaScript context referenced across that hop, and Reply releases them. Callback arguments
 * become PageHostCallback objects sharing the bridge's PageDelivery, so once Detach calls Forget
 * their calls no longer reach any view.
 */
#include "runner/window/PageBridge.h"

#include <json/reader.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "component/nsIVantuHostCallback.h"
#include "runtime/core/Runtime.h"
#include "runtime/glue/nsRunnable.h"
#include "runner/JsonText.h"
#include "runner/ScriptCalls.h"
#include "runner/window/BridgeScripts.h"
#include "text/CodePage.h"

namespace vantu {

// Where host callbacks go: the window's view while it shows a page of an
// allowed origin; nowhere once the view has gone.
class PageDelivery {
 public:
  // `origins` points at the bridge's own PageOrigins; the view pointer holds no reference and is
  // only cleared by Forget.
  PageDelivery(WebKitWebView* view, const PageOrigins* origins) : view_(view), origins_(origins) {}
  // After this ShowsAllowedPage is false, so every later Send is dropped, including those of
  // callbacks that still hold this delivery.
  void Forget() { view_ = nullptr; }
  // Whether the view shows a page of an allowed origin now.
  bool ShowsAllowedPage() const {
    // The URI is read at each send, not at registration, so a navigation to another origin between
    // a call and its callback stops delivery.
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && origins_->Allows(uri);
  }
  void Send(const std::string& json) {
    if (!ShowsAllowedPage()) return;
    // Runs in the bridge's script world with no completion callback: nothing waits for the page,
    // and messages reach it in the order Send was called.
    webkit_web_view_evaluate_javascript(view_, DeliveryScript(json).c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }

 private:
  WebKitWebView* view_;
  const PageOrigins* const origins_;
};

namespace {

// A page's callback object as the component sees it: each call is handed to
// the page, where the object's method of that name runs.
class PageHostCallback final : public nsIVantuHostCallback {
  VANTU_DECL_REFCOUNTING(PageHostCallback)

 public:
  // `key` is the page's own callback key, echoed back in each message so the page script can find
  // the object it named.
  PageHostCallback(std::shared_ptr<PageDelivery> delivery, std::string key)
      : delivery_(std::move(delivery)), key_(std::move(key)) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<PageHostCallback, nsIVantuHostCallback, nsIVantuHostCallback>(this, iid, result);
  }
  nsresult OnHostCheckResult(const nsAString& identity) override { return Text("onHostCheckResult", identity); }
  nsresult OnHostLost(int32_t reason) override {
    Json::Value args(Json::arrayValue);
    // The reason travels as a plain number, the single element of the args array.
    args.append(reason);
    return Send("onHostLost", args);
  }
  nsresult OnOfflineLoginFailed(const nsAString& message) override { return Text("onOfflineLoginFailed", message); }
  nsresult OnHostConnected(const nsAString& identity) override { return Text("onHostConnected", identity); }

 private:
  ~PageHostCallback() = default;
  // UTF-16 text becomes UTF-8 with invalid sequences replaced, so a malformed string still yields
  // valid JSON.
  nsresult Text(const char* name, const nsAString& text) {
    Json::Value args(Json::arrayValue);
    args.append(Utf16ToUtf8ReplacingInvalid(nsString::ValueOf(text)));
    return Send(name, args);
  }
  // Builds {"callback":KEY,"name":NAME,"args":[...]}; returns NS_OK even when the delivery drops
  // the message.
  nsresult Send(const char* name, const Json::Value& args) {
    Json::Value message;
    message["callback"] = key_;
    message["name"] = name;
    message["args"] = args;
    delivery_->Send(JsonCompact(message));
    return NS_OK;
  }

  SingleThreadRefCount refCount_;
  const std::shared_ptr<PageDelivery> delivery_;
  const std::string key_;
};

// Work for the main thread's queue.
class FunctionEvent final : public nsRunnable {
 public:
  explicit FunctionEvent(std::function<void()> work) : work_(std::move(work)) {}
  nsresult Run() override {
    work_();
    return NS_OK;
  }

 private:
  std::function<void()> work_;
};

// Gives {"error":MESSAGE}, the shape used by every refusal before a request reaches the component.
std::string ErrorAnswer(const std::string& message) {
  return JsonLine().Text("error", message).str();
}

// Nesting deeper than 64 and duplicate keys make the parse fail; a valid JSON text that is not an
// object, such as "[1]", also gives false.
bool ParseRequest(const std::string& text, Json::Value* request) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 64;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string problem;
  return reader->parse(text.data(), text.data() + text.size(), request, &problem) && request->isObject();
}

// Carries one request across the hop to the main thread; `reply` and `context` each hold a
// reference taken in OnMessage and released by Reply.
struct PendingReply {
  PageBridge* bridge;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string request;
};

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace

PageBridge::PageBridge(EventThread& main, ComPtr<nsIVantuData> object, const std::string& offlineDatabase,
                       PageOrigins origins)
    : main_(main), object_(std::move(object)), rows_(offlineDatabase), origins_(std::move(origins)) {}

PageBridge::~PageBridge() { Detach(); }

void PageBridge::Attach(WebKitUserContentManager* manager, WebKitWebView* view) {
  manager_ = manager;
  delivery_ = std::make_shared<PageDelivery>(view, &origins_);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
  handlerId_ = g_signal_connect(manager, "script-message-with-reply-received::vantu", G_CALLBACK(OnMessage), this);
  const std::string api = PageApiScript(origins_.list());
  const std::string relay = RelayScript(origins_.list());
  WebKitUserScript* pageScript =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* relayScript =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relayScript);
  webkit_user_content_manager_add_script(manager, pageScript);
  webkit_user_script_unref(relayScript);
  webkit_user_script_unref(pageScript);
}

void PageBridge::Detach() {
  if (delivery_) delivery_->Forget();
  if (manager_ != nullptr && handlerId_ != 0) {
    g_signal_handler_disconnect(manager_, handlerId_);
    webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, kBridgeHandler, kBridgeWorld);
  }
  manager_ = nullptr;
  handlerId_ = 0;
}

void PageBridge::Release() { object_.reset(); }

bool PageBridge::ShowsAllowedPage() const { return delivery_ && delivery_->ShowsAllowedPage(); }

namespace {

// Creates the answer as a string in the page's context, returns it, then drops both references and
// deletes `pending`, which must not be used afterwards.
void Reply(PendingReply* pending, const std::string& answer) {
  JSCValue* value = jsc_value_new_string(pending->context, answer.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<PageBridge*>(data);
  // A non-string is refused at once, with no event queued and no reference taken.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "vantu: a request is a JSON text");
    return TRUE;
  }
  if (!bridge->ShowsAllowedPage()) {
    // Only the relay of an allowed page can post here; a page that has
    // changed meanwhile gets nothing either.
    webkit_script_message_reply_return_error_message(reply, "vantu: not available to this page");
    return TRUE;
  }
  // The text is copied into the PendingReply's std::string, so the GLib buffer can be freed right
  // after.
  gchar* text = jsc_value_to_string(value);
  // The references keep the reply and context alive after this handler returns, until the event
  // answers.
  auto* pending = new PendingReply{bridge, webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), text};
  g_free(text);
  // MainThread can be null once the runtime has ended; that case falls through to the error reply
  // below.
  EventThread* main = Runtime::MainThread();
  // The lambda holds only raw pointers, so the bridge must still exist when the event runs.
  ComPtr<nsIRunnable> event(new FunctionEvent([pending] { Reply(pending, pending->bridge->Answer(pending->request)); }));
  // When the event cannot be queued the page still gets an answer, and the pending record is freed
  // here instead.
  if (main == nullptr || NS_FAILED(main->Dispatch(event.get(), nsIEventTarget::DISPATCH_NORMAL))) {
    Reply(pending, ErrorAnswer("the runtime has ended"));
  }
  // TRUE marks the message as handled; the reply itself is returned later by Reply.
  return TRUE;
}

}  // namespace

// The size limit is checked before parsing, so a text above kMaxRequestBytes (1 MiB) is never
// parsed; a missing "kind" reads as null and gets "unknown request".
std::string PageBridge::Answer(const std::string& text) {
  if (text.size() > kMaxRequestBytes) return ErrorAnswer("request too large");
  Json::Value request;
  if (!ParseRequest(text, &request)) return ErrorAnswer("a request must be a JSON object");
  // delivery_ is set only by Attach, so a bridge that was never attached refuses every request
  // here.
  if (delivery_ == nullptr) return ErrorAnswer("the window has closed");
  const Json::Value& kind = request["kind"];
  if (kind == "call") return AnswerCall(request);
  if (kind == "rows") return AnswerRows(request);
  return ErrorAnswer("unknown request");
}

std::string PageBridge::AnswerCall(const Json::Value& request) {
  // Every refusal of a call has the same shape as a real answer, with status NS_ERROR_INVALID_ARG
  // and a null result.
  auto failed = [](const std::string& error) {
    return JsonLine().Text("status", ErrorName(NS_ERROR_INVALID_ARG)).Raw("result", "null").Text("error", error).str();
  };
  if (!request["name"].isString()) return failed("the method name must be a text");
  if (!object_) return failed("the component has been released");
  // A missing "args" counts as an empty array; any other value present is passed on as it is.
  const Json::Value& args = request.isMember("args") ? request["args"] : Json::Value(Json::arrayValue);
  // The copy lets each callback keep the delivery alive independently of the bridge.
  std::shared_ptr<PageDelivery> delivery = delivery_;
  const CallbackArgument callbacks = [delivery](const Json::Value& arg, ComPtr<nsIVantuHostCallback>* callback,
                                                std::string* problem) {
    // A null argument is accepted and leaves `callback` as it was.
    if (arg.isNull()) return true;
    // Only an object whose single member is "$callback" with a key of 1 to 64 bytes is accepted:
    // {"$callback":"k1"} passes, while {"$callback":"k1","x":1} fails because its size is 2.
    if (arg.isObject() && arg.size() == 1 && arg["$callback"].isString() && !arg["$callback"].asString().empty() &&
        arg["$callback"].asString().size() <= 64) {
      *callback = ComPtr<nsIVantuHostCallback>(new PageHostCallback(delivery, arg["$callback"].asString()));
      return true;
    }
    *problem = "must be an object with onHostCheckResult, onHostConnected, onOfflineLoginFailed or onHostLost";
    return false;
  };
  CallOutcome outcome;
  std::string error;
  if (!CallMethod(*object_.get(), request["name"].asString(), args, callbacks, &outcome, &error)) {
    return failed(error);
  }
  JsonLine answer;
  // The result is inserted as raw JSON text; "out" appears only when the outcome has one.
  answer.Text("status", ErrorName(outcome.status)).Raw("result", outcome.resultJson);
  if (!outcome.outJson.empty()) answer.Raw("out", outcome.outJson);
  return answer.str();
}

std::string PageBridge::AnswerRows(const Json::Value& request) {
  const Json::Value& options = request["options"];
  if (!request["table"].isString()) return ErrorAnswer("the table must be a text");
  // An absent or null "options" leaves every query field at its RowsQuery default.
  if (!options.isNull() && !options.isObject()) return ErrorAnswer("the options must be an object");
  RowsQuery query;
  const Json::Value search = options.isObject() ? options["search"] : Json::Value();
  const Json::Value offset = options.isObject() ? options["offset"] : Json::Value();
  const Json::Value limit = options.isObject() ? options["limit"] : Json::Value();
  if (!search.isNull() && !search.isString()) return ErrorAnswer("search must be a text");
  // isInt64 refuses a fractional number such as 1.5 and any integer beyond the 64-bit range.
  if (!offset.isNull() && !offset.isInt64()) return ErrorAnswer("offset must be a whole number");
  if (!limit.isNull() && !limit.isInt64()) return ErrorAnswer("limit must be a whole number");
  // Only the fields that are supplied override the query's defaults.
  if (search.isString()) query.search = search.asString();
  if (offset.isInt64()) query.offset = offset.asInt64();
  if (limit.isInt64()) query.limit = limit.asInt64();
  Json::Value page;
  std::string error;
  // An error from the rows store is passed to the page as its text, unchanged.
  if (!rows_.Rows(request["table"].asString(), query, &page, &error)) return ErrorAnswer(error);
  return JsonCompact(page);
}

}  // namespace vantu
