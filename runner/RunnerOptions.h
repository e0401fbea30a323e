#pragma once

#include <string>
#include <vector>

namespace vantu {

// pelmorunner [-no-remote] [-P NAME | -CreateProfile NAME] [-window | -headless]
struct RunnerOptions {
  enum class Mode {
    kChosen,    // neither: the window when there is a display, else headless
    kWindow,    // -window
    kHeadless,  // -headless
  };
  bool noRemote = false;  // accepted; this runtime has no remote service
  std::string profile;        // -P
  std::string createProfile;  // -CreateProfile
  Mode mode = Mode::kChosen;
};

// false with the reason in `error` for anything else.
bool ParseRunnerOptions(const std::vector<std::string>& args, RunnerOptions* options, std::string* error);

// Whether the runner opens its window: asked for, or chosen because the
// environment names a display (DISPLAY or WAYLAND_DISPLAY, not empty).
bool WantsWindow(const RunnerOptions& options, const char* display, const char* waylandDisplay);

}  // namespace vantu
