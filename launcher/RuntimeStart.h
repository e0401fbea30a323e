#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantu {

// Starting the client runtime. It is the program "pelmorunner" in the
// working folder, started with an argument vector (never through a shell: a
// profile name is one argument whatever it holds), in a session of its own
// and not waited for.

// The arguments for each situation (profile names as UTF-8).
std::vector<std::string> FirstRunArguments();                                 // "-no-remote"
std::vector<std::string> UseProfileArguments(const std::u16string& name);     // "-no-remote" "-P" name
std::vector<std::string> CreateProfileArguments(const std::u16string& name);  // "-CreateProfile" name

// Starts the runtime with `arguments`. Its process ID, or -1 when it could
// not be started (a line on standard error says why). The caller decides
// whether to reap it (platform/Process.h) if it stays alive itself.
pid_t StartRuntime(const std::vector<std::string>& arguments);

}  // namespace vantu
