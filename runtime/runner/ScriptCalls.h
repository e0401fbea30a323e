#pragma once

#include <json/value.h>

#include <string>

#include "component/nsIVantuData.h"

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

// The interface's methods by the names the user interface uses ("getLoginUrl").
// Calls `name` on `object` with the JSON `args`; the argument "$callback"
// stands for `callback`. false, with the reason in `error`, for an unknown
// name or arguments of the wrong number or type; nothing is called then.
bool CallMethod(nsIVantuData& object, const std::string& name, const Json::Value& args,
                nsIVantuHostCallback* callback, CallOutcome* outcome, std::string* error);

}  // namespace vantu
