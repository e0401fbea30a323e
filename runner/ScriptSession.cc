/*
 * Reads one JSON request line at a time, chooses by its key between a call, a wait, a sleep and a
 * release, and prints one JSON line for each through the printer. Calls go through CallMethod with
 * a resolver that maps "$callback" to the session's recorder. Waits and sleeps run the main
 * EventThread until the recorder has the named callback or the deadline passes. After a release,
 * calls are refused but waits and sleeps still run.
 */
#include "runner/ScriptSession.h"

#include <json/reader.h>

#include <memory>

#include "runtime/core/Runtime.h"
#include "runner/JsonText.h"
#include "runner/ScriptCalls.h"

namespace vantu {
namespace {

bool ParseLine(const std::string& line, Json::Value* request, std::string* error) {
  Json::CharReaderBuilder builder;
  // Comments are not kept; each line is parsed on its own with a fresh reader.
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string problem;
  if (!reader->parse(line.data(), line.data() + line.size(), request, &problem)) {
    *error = "not valid JSON: " + problem;
    return false;
  }
  if (!request->isObject()) {
    *error = "a line must be a JSON object";
    return false;
  }
  return true;
}

// A non-negative whole number of milliseconds under `key`.
// At most a day: longer waits would overflow the clock's arithmetic.
constexpr int64_t kMaxMilliseconds = 24LL * 60 * 60 * 1000;

bool Milliseconds(const Json::Value& request, const char* key, int64_t* ms) {
  const Json::Value& value = request[key];
  // A missing key reads as null and fails isInt64; the range is 0 to 86400000, so 90000000 is
  // refused.
  if (!value.isInt64() || value.asInt64() < 0 || value.asInt64() > kMaxMilliseconds) return false;
  *ms = value.asInt64();
  return true;
}

}  // namespace

ScriptSession::ScriptSession(EventThread& mainThread, ComPtr<nsIVantuData> object, Printer print)
    : main_(mainThread),
      object_(std::move(object)),
      callback_(new HostCallbackRecorder(print)),
      print_(std::move(print)) {}

ScriptSession::~ScriptSession() = default;

void ScriptSession::RunLine(const std::string& line) {
  // A line of only spaces, tabs or carriage returns prints nothing at all.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // blank lines mean nothing
  Json::Value request;
  std::string error;
  if (!ParseLine(line, &request, &error)) return PrintError(error);
  // Keys are tried in this order, so a line with both "call" and "wait" runs as a call.
  if (request.isMember("call")) return RunCall(request);
  if (request.isMember("wait")) return RunWait(request);
  if (request.isMember("sleep_ms")) return RunSleep(request);
  if (request.isMember("release")) {
    Release();
    print_(JsonLine().Raw("released", "true").str());
    return;
  }
  PrintError("unknown request");
}

void ScriptSession::Release() { object_.reset(); }

void ScriptSession::RunCall(const Json::Value& request) {
  if (!request["call"].isString()) return PrintError("\"call\" must name a method");
  const std::string name = request["call"].asString();
  if (!object_) return PrintError("the object was released");
  // A missing "args" becomes an empty array, so methods without arguments need no "args" key.
  const Json::Value args = request.isMember("args") ? request["args"] : Json::Value(Json::arrayValue);
  CallOutcome outcome;
  std::string error;
  // "$callback" stands for the runner's own callback.
  const CallbackArgument callbacks = [this](const Json::Value& arg, ComPtr<nsIVantuHostCallback>* callback,
                                            std::string* problem) {
    // JSON null is accepted with the callback left empty.
    if (arg.isNull()) return true;
    if (arg.isString() && arg.asString() == "$callback") {
      *callback = ComPtr<nsIVantuHostCallback>(callback_.get());
      return true;
    }
    *problem = "must be \"$callback\"";
    return false;
  };
  if (!CallMethod(*object_.get(), name, args, callbacks, &outcome, &error)) return PrintError(error);
  JsonLine line;
  line.Text("call", name).Text("status", ErrorName(outcome.status)).Raw("result", outcome.resultJson);
  if (!outcome.outJson.empty()) line.Raw("out", outcome.outJson);
  print_(line.str());
}

void ScriptSession::RunWait(const Json::Value& request) {
  int64_t timeout = 0;
  if (!request["wait"].isString() || !Milliseconds(request, "timeout_ms", &timeout)) {
    return PrintError("a wait needs a callback name and \"timeout_ms\"");
  }
  const std::string name = request["wait"].asString();
  std::string args;
  // The condition is tested while the main thread's events run, so a callback those events deliver
  // can end the wait; args is printed only when ok.
  const bool ok = main_.RunUntil([&] { return callback_->Take(name, &args); },
                                 EventThread::Clock::now() + std::chrono::milliseconds(timeout));
  JsonLine line;
  line.Text("wait", name).Raw("ok", ok ? "true" : "false");
  if (ok) line.Raw("args", args);
  print_(line.str());
}

void ScriptSession::RunSleep(const Json::Value& request) {
  int64_t ms = 0;
  if (!Milliseconds(request, "sleep_ms", &ms)) return PrintError("\"sleep_ms\" must be a number of milliseconds");
  // The condition is never true, so events run until the deadline passes.
  main_.RunUntil([] { return false; }, EventThread::Clock::now() + std::chrono::milliseconds(ms));
  print_(JsonLine().Raw("slept", std::to_string(ms)).str());
}

void ScriptSession::PrintError(const std::string& message) { print_(JsonLine().Text("error", message).str()); }

}  // namespace vantu
