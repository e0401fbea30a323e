#pragma once

// Test support (header only): the JSON lines a test gives pelmorunner on its
// standard input, and the lines it looks for in the runner's output.

#include <string>
#include <vector>

#include "testing/RunnerProcess.h"

namespace vantu {

// A call of the component's method with its arguments (JSON values, comma
// separated; "$callback" stands for the runner's callback object).
inline std::string Call(const std::string& method, const std::string& args = "") {
  return R"({"call":")" + method + R"(","args":[)" + args + "]}";
}
// A wait of at most `ms` for the callback's next call.
inline std::string Wait(const std::string& callback, int ms) {
  return R"({"wait":")" + callback + R"(","timeout_ms":)" + std::to_string(ms) + "}";
}
// The runner's line for a wait that saw the callback called with `argsJson`.
inline std::string WaitOk(const std::string& callback, const std::string& argsJson) {
  return R"({"wait":")" + callback + R"(","ok":true,"args":)" + argsJson + "}";
}
inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}
// Everything a run printed, for a failure's message.
inline std::string Dump(const RunnerProcess::Result& run) {
  std::string text;
  for (const std::string& l : run.lines) text += l + "\n";
  return text + run.errors;
}

}  // namespace vantu
