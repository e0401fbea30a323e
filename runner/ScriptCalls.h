#pragma once

#include <json/value.h>

#include <functional>
#include <string>

#include "component/nsIVantuData.h"
#include "runtime/xpcom/ComPtr.h"

namespace vantu {

// What one call of an interface method gave: its status, its result and
// its out parameters as JSON texts ("null" result for a method without
// one, or when the call failed; empty `outJson` for a method without out
// parameters).
struct CallOutcome {
  nsresult status = NS_OK;
  std::string resultJson = "null";
  std::string outJson;
};

// What a host-callback argument stands for: the callback it names (null
// for JSON null), or false with the reason when the argument names none.
// Each caller of the table has its own form (the JSON lines' "$callback",
// a page's callback object).
using CallbackArgument =
    std::function<bool(const Json::Value& arg, ComPtr<nsIVantuHostCallback>* callback, std::string* error)>;

// The interface's methods by the names the user interface uses ("getLoginUrl"),
// one table for the runner's JSON lines and the window's pages alike. Calls
// `name` on `object` with the JSON `args`; a callback argument is resolved by
// `callbacks`. false, with the reason in `error`, for an unknown name or
// arguments of the wrong number or type; nothing is called then.
bool CallMethod(nsIVantuData& object, const std::string& name, const Json::Value& args,
                const CallbackArgument& callbacks, CallOutcome* outcome, std::string* error);

}  // namespace vantu
