/*
 * Builds the argument lists for the client runtime's three kinds of start and spawns the runtime,
 * detached. Profile names are passed as UTF-8, with invalid UTF-16 replaced.
 */
#include "launcher/RuntimeStart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Process.h"
#include "text/CodePage.h"

namespace vantu {

namespace {

// A relative path, resolved against the launcher's current working directory when the runtime is
// spawned.
constexpr char kRuntimeProgram[] = "./pelmorunner";

}  // namespace

std::vector<std::string> FirstRunArguments() { return {"-no-remote"}; }

std::vector<std::string> UseProfileArguments(const std::u16string& name) {
  return {"-no-remote", "-P", Utf16ToUtf8ReplacingInvalid(name)};
}

std::vector<std::string> CreateProfileArguments(const std::u16string& name) {
  return {"-CreateProfile", Utf16ToUtf8ReplacingInvalid(name)};
}

pid_t StartRuntime(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{kRuntimeProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  SpawnOptions options;
  options.detached = true;
  pid_t pid = SpawnProcess(argv, options);
  // A negative pid is reported on stderr with errno's text and returned to the caller unchanged.
  if (pid < 0) std::fprintf(stderr, "Launcher: cannot start %s: %s\n", kRuntimeProgram, std::strerror(errno));
  return pid;
}

}  // namespace vantu
