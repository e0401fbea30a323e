/*
 * Parses the runner's arguments into RunnerOptions. It fails on an unknown argument, a missing or
 * empty profile name, or both -P and -CreateProfile.
 */
#include "runtime/runner/RunnerOptions.h"

namespace vantu {

bool ParseRunnerOptions(const std::vector<std::string>& args, RunnerOptions* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-no-remote") {
      options->noRemote = true;
    } else if (arg == "-P" || arg == "-CreateProfile") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = arg + " needs a profile name";
        return false;
      }
      (arg == "-P" ? options->profile : options->createProfile) = args[++i];
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  if (!options->profile.empty() && !options->createProfile.empty()) {
    *error = "-P and -CreateProfile exclude each other";
    return false;
  }
  return true;
}

}  // namespace vantu
