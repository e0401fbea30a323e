#pragma once

#include <json/value.h>

#include <functional>
#include <string>

#include "component/nsIVantuData.h"
#include "runtime/core/EventThread.h"
#include "runner/HostCallbackRecorder.h"
#include "runtime/xpcom/ComPtr.h"

namespace vantu {

// Runs the runner's input lines against the component's object on the main
// thread, one at a time and in order, and prints a JSON line for each:
//   {"call":NAME,"args":[...]}          -> {"call":...,"status":...,"result":...[,"out":{...}]}
//   {"wait":NAME,"timeout_ms":N}        -> {"wait":NAME,"ok":true,"args":[...]} or {"wait":NAME,"ok":false}
//   {"sleep_ms":N}                      -> {"slept":N}
//   {"release":true}                    -> {"released":true}
// and {"error":"..."} for a line it cannot run. The main thread's events
// keep running during waits and sleeps.
class ScriptSession {
 public:
  using Printer = std::function<void(const std::string& line)>;

  ScriptSession(EventThread& mainThread, ComPtr<nsIVantuData> object, Printer print);
  ~ScriptSession();

  void RunLine(const std::string& line);
  // Drops the session's reference to the object (as {"release":true} does).
  void Release();

 private:
  void RunCall(const Json::Value& request);
  void RunWait(const Json::Value& request);
  void RunSleep(const Json::Value& request);
  void PrintError(const std::string& message);

  EventThread& main_;
  ComPtr<nsIVantuData> object_;
  ComPtr<HostCallbackRecorder> callback_;
  const Printer print_;
};

}  // namespace vantu
