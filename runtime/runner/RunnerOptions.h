#pragma once

#include <string>
#include <vector>

namespace vantu {

// pelmorunner [-no-remote] [-P NAME | -CreateProfile NAME]
struct RunnerOptions {
  bool noRemote = false;  // accepted; this runtime has no remote service
  std::string profile;        // -P
  std::string createProfile;  // -CreateProfile
};

// false with the reason in `error` for anything else.
bool ParseRunnerOptions(const std::vector<std::string>& args, RunnerOptions* options, std::string* error);

}  // namespace vantu
