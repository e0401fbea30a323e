/*
 * Turns the runner's command-line words into RunnerOptions and decides from them and the
 * environment whether the window opens. ParseRunnerOptions fills the options in one pass and stops
 * at the first problem; WantsWindow then reads the mode it left.
 */
#include "runner/RunnerOptions.h"

namespace vantu {

bool ParseRunnerOptions(const std::vector<std::string>& args, RunnerOptions* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-no-remote") {
      options->noRemote = true;
    } else if (arg == "-window" || arg == "-headless") {
      const auto mode = arg == "-window" ? RunnerOptions::Mode::kWindow : RunnerOptions::Mode::kHeadless;
      // Repeating one flag is accepted; only the other mode after one was set is refused, e.g.
      // "-window -window" passes and "-window -headless" fails.
      if (options->mode != RunnerOptions::Mode::kChosen && options->mode != mode) {
        *error = "-window and -headless exclude each other";
        return false;
      }
      options->mode = mode;
    } else if (arg == "-P" || arg == "-CreateProfile") {
      // An empty next word counts as a missing name, so "-P" followed by "" fails here.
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
  // Checked after the loop because the two flags may come in either order.
  if (!options->profile.empty() && !options->createProfile.empty()) {
    *error = "-P and -CreateProfile exclude each other";
    return false;
  }
  return true;
}

bool WantsWindow(const RunnerOptions& options, const char* display, const char* waylandDisplay) {
  switch (options.mode) {
    case RunnerOptions::Mode::kWindow: return true;
    case RunnerOptions::Mode::kHeadless: return false;
    case RunnerOptions::Mode::kChosen: break;
  }
  // Only kChosen reaches this line; a variable that is set but empty counts as no display.
  return (display != nullptr && *display != '\0') || (waylandDisplay != nullptr && *waylandDisplay != '\0');
}

}  // namespace vantu
