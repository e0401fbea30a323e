/*
 * Calls a named interface method on nsIVantuData with JSON arguments and turns what it gives back
 * into JSON texts. Methods() maps each user-interface name to an Invoker, mostly built by helpers
 * that each fit one method signature. Each Invoker checks the argument count and types through
 * Arguments, calls the member pointer, and fills CallOutcome. CallMethod looks the name up,
 * requires an array, runs the invoker, and replaces the result with "null" when the status failed.
 * Strings converted for a call are owned by the Arguments object and live only as long as it does.
 */
#include "runner/ScriptCalls.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "text/CodePage.h"
#include "runner/JsonText.h"

namespace vantu {
namespace {

// Arguments converted for one call; the strings live until the call returns.
class Arguments {
 public:
  // Only references are kept, so the JSON array and the resolver must outlive this object;
  // CallMethod keeps all three on its stack for the call.
  Arguments(const Json::Value& args, const CallbackArgument& callbacks) : args_(args), callbacks_(callbacks) {}

  // The match is exact, so too many arguments fail as well as too few; n=2 gives "expected 2
  // arguments", n=1 "expected 1 argument".
  bool Count(Json::ArrayIndex n, std::string* error) const {
    if (args_.size() == n) return true;
    *error = "expected " + std::to_string(n) + " argument" + (n == 1 ? "" : "s");
    return false;
  }
  // A string argument as UTF-16.
  const nsAString* Text(Json::ArrayIndex i, std::string* error) {
    // Index i is only in range because every invoker checks Count first; the message counts
    // arguments from 1.
    if (!args_[i].isString()) {
      *error = "argument " + std::to_string(i + 1) + " must be a string";
      return nullptr;
    }
    return Hold(args_[i].asString());
  }
  // Any argument, as text (strings as they are, anything else as JSON).
  const nsAString* AnyAsText(Json::ArrayIndex i) {
    // Never returns null, since objects, arrays, numbers and booleans all become compact JSON
    // text.
    return Hold(args_[i].isString() ? args_[i].asString() : JsonCompact(args_[i]));
  }
  // The callback argument, held until the call returns.
  bool Callback(Json::ArrayIndex i, nsIVantuHostCallback** result, std::string* error) {
    std::string problem;
    // The resolver may accept JSON null and leave callback_ empty, so *result can be null.
    if (!callbacks_(args_[i], &callback_, &problem)) {
      *error = "argument " + std::to_string(i + 1) + " " + problem;
      return false;
    }
    *result = callback_.get();
    return true;
  }
  bool Short(Json::ArrayIndex i, int16_t* result, std::string* error) const {
    // isInt is tested before asInt; values outside -32768..32767 fail, e.g. 40000.
    if (!args_[i].isInt() || args_[i].asInt() < INT16_MIN || args_[i].asInt() > INT16_MAX) {
      *error = "argument " + std::to_string(i + 1) + " must be a 16-bit integer";
      return false;
    }
    *result = static_cast<int16_t>(args_[i].asInt());
    return true;
  }

 private:
  const nsAString* Hold(const std::string& utf8) {
    // Each string gets its own allocation, so pointers handed out earlier stay valid when held_
    // grows.
    held_.push_back(std::make_unique<nsString>(Utf8ToUtf16ReplacingInvalid(utf8)));
    return held_.back().get();
  }

  const Json::Value& args_;
  const CallbackArgument& callbacks_;
  ComPtr<nsIVantuHostCallback> callback_;
  std::vector<std::unique_ptr<nsString>> held_;
};

// UTF-16 results are converted back to UTF-8 with invalid units replaced, then quoted as a JSON
// string.
std::string TextJson(const nsString& text) { return JsonQuote(Utf16ToUtf8ReplacingInvalid(text.Value())); }
std::string BoolJson(bool value) { return value ? "true" : "false"; }

using Invoker = std::function<bool(nsIVantuData&, Arguments&, CallOutcome*, std::string*)>;
using D = nsIVantuData;

// The member pointer is captured by value; a failed count check returns before anything is called.
Invoker ReturnsBool(nsresult (D::*method)(bool*)) {
  return [method](D& o, Arguments& a, CallOutcome* c, std::string* e) {
    if (!a.Count(0, e)) return false;
    bool result = false;
    // The status is recorded whatever it is; CallMethod decides afterwards whether the result text
    // stays.
    c->status = (o.*method)(&result);
    c->resultJson = BoolJson(result);
    return true;
  };
}

Invoker ReturnsText(nsresult (D::*method)(nsAString&)) {
  return [method](D& o, Arguments& a, CallOutcome* c, std::string* e) {
    if (!a.Count(0, e)) return false;
    nsString result;
    c->status = (o.*method)(result);
    c->resultJson = TextJson(result);
    return true;
  };
}

Invoker TextToText(nsresult (D::*method)(const nsAString&, nsAString&)) {
  return [method](D& o, Arguments& a, CallOutcome* c, std::string* e) {
    // A wrong count leaves in null, so one null check covers both a wrong count and a non-string
    // argument.
    const nsAString* in = a.Count(1, e) ? a.Text(0, e) : nullptr;
    if (in == nullptr) return false;
    nsString result;
    c->status = (o.*method)(*in, result);
    c->resultJson = TextJson(result);
    return true;
  };
}

Invoker TakesText(nsresult (D::*method)(const nsAString&)) {
  return [method](D& o, Arguments& a, CallOutcome* c, std::string* e) {
    const nsAString* in = a.Count(1, e) ? a.Text(0, e) : nullptr;
    if (in == nullptr) return false;
    c->status = (o.*method)(*in);
    return true;
  };
}

Invoker TakesCallback(nsresult (D::*method)(nsIVantuHostCallback*)) {
  return [method](D& o, Arguments& a, CallOutcome* c, std::string* e) {
    nsIVantuHostCallback* callback = nullptr;
    // Short-circuit order keeps Callback from reading args_[0] when the count is wrong.
    if (!a.Count(1, e) || !a.Callback(0, &callback, e)) return false;
    c->status = (o.*method)(callback);
    return true;
  };
}

Invoker TakesNothing(nsresult (D::*method)()) {
  return [method](D& o, Arguments& a, CallOutcome* c, std::string* e) {
    if (!a.Count(0, e)) return false;
    c->status = (o.*method)();
    return true;
  };
}

// registerHost and findPassword: info in, message out, boolean result.
Invoker TextToMessage(nsresult (D::*method)(const nsAString&, nsAString&, bool*)) {
  return [method](D& o, Arguments& a, CallOutcome* c, std::string* e) {
    const nsAString* info = a.Count(1, e) ? a.Text(0, e) : nullptr;
    if (info == nullptr) return false;
    nsString message;
    bool result = false;
    c->status = (o.*method)(*info, message, &result);
    c->resultJson = BoolJson(result);
    // Out parameters go into an object keyed by parameter name, e.g. {"message":"..."}.
    c->outJson = "{" + JsonQuote("message") + ":" + TextJson(message) + "}";
    return true;
  };
}

const std::map<std::string, Invoker>& Methods() {
  // Built once on first use and shared by every later lookup.
  static const std::map<std::string, Invoker> methods = {
      {"isHost", ReturnsBool(&D::IsHost)},
      {"getLoginUrl", ReturnsText(&D::GetLoginUrl)},
      {"getMainUrl", ReturnsText(&D::GetMainUrl)},
      {"setConfigValue",
       [](D& o, Arguments& a, CallOutcome* c, std::string* e) {
         // Chained: each argument is read only if the one before converted, so error holds the
         // first problem and no method is called.
         const nsAString* key = a.Count(2, e) ? a.Text(0, e) : nullptr;
         const nsAString* value = key != nullptr ? a.Text(1, e) : nullptr;
         if (value == nullptr) return false;
         bool result = false;
         c->status = o.SetConfigValue(*key, *value, &result);
         c->resultJson = BoolJson(result);
         return true;
       }},
      {"saveConfig", ReturnsBool(&D::SaveConfig)},
      {"getCompanyId", ReturnsText(&D::GetCompanyId)},
      {"reserved",
       [](D& o, Arguments& a, CallOutcome* c, std::string* e) {
         if (!a.Count(1, e)) return false;
         // AnyAsText cannot return null, so only the count needs checking.
         c->status = o.Reserved(*a.AnyAsText(0));
         return true;
       }},
      {"setLoginAccount",
       [](D& o, Arguments& a, CallOutcome* c, std::string* e) {
         const nsAString* user = a.Count(3, e) ? a.Text(0, e) : nullptr;
         const nsAString* password = user != nullptr ? a.Text(1, e) : nullptr;
         const nsAString* loginId = password != nullptr ? a.Text(2, e) : nullptr;
         if (loginId == nullptr) return false;
         c->status = o.SetLoginAccount(*user, *password, *loginId);
         return true;
       }},
      {"getSavedPassword", TextToText(&D::GetSavedPassword)},
      {"getLastUser", ReturnsText(&D::GetLastUser)},
      {"getLastUserAvatar", ReturnsText(&D::GetLastUserAvatar)},
      {"getSavedUserNames", ReturnsText(&D::GetSavedUserNames)},
      {"startHostService", TakesCallback(&D::StartHostService)},
      {"checkHost", TakesCallback(&D::CheckHost)},
      {"checkOfflineHost", TakesCallback(&D::CheckOfflineHost)},
      {"stopHostCheck", TakesNothing(&D::StopHostCheck)},
      {"registerHost", TextToMessage(&D::RegisterHost)},
      {"findPassword", TextToMessage(&D::FindPassword)},
      {"stopHostService", TakesNothing(&D::StopHostService)},
      {"getLocalHostInfo", ReturnsText(&D::GetLocalHostInfo)},
      {"getSystemConfigTime", ReturnsText(&D::GetSystemConfigTime)},
      {"getUserAvatar", TextToText(&D::GetUserAvatar)},
      {"deleteXulConfigFiles", TakesText(&D::DeleteXulConfigFiles)},
      {"jsLog", TakesText(&D::JsLog)},
      {"getRegionConfig", TextToText(&D::GetRegionConfig)},
      {"getCommonConfig", TextToText(&D::GetCommonConfig)},
      {"getOfflineDataCommand",
       [](D& o, Arguments& a, CallOutcome* c, std::string* e) {
         int16_t kind = 0;
         // The kind must be a JSON integer fitting 16 bits, checked before the method sees it.
         if (!a.Count(1, e) || !a.Short(0, &kind, e)) return false;
         nsString input;
         nsString url;
         c->status = o.GetOfflineDataCommand(kind, input, url);
         // Both out strings go into one object, e.g. {"input":"...","url":"..."}.
         c->outJson = "{" + JsonQuote("input") + ":" + TextJson(input) + "," + JsonQuote("url") + ":" +
                      TextJson(url) + "}";
         return true;
       }},
      {"setCompanyKey", TakesText(&D::SetCompanyKey)},
  };
  return methods;
}

}  // namespace

bool CallMethod(nsIVantuData& object, const std::string& name, const Json::Value& args,
                const CallbackArgument& callbacks, CallOutcome* outcome, std::string* error) {
  // Lookup is by the exact, case-sensitive name.
  auto method = Methods().find(name);
  if (method == Methods().end()) {
    *error = "unknown method " + name;
    return false;
  }
  // Checked before Arguments is built because Count and indexing assume an array.
  if (!args.isArray()) {
    *error = "\"args\" must be an array";
    return false;
  }
  Arguments arguments(args, callbacks);
  if (!method->second(object, arguments, outcome, error)) return false;
  // A failed status discards the result text, so a failing ReturnsBool call prints "null" rather
  // than "false"; outJson is kept as the invoker set it.
  if (NS_FAILED(outcome->status)) outcome->resultJson = "null";
  return true;
}

}  // namespace vantu
