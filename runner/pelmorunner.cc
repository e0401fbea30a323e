// pelmorunner: the client runtime's program. It picks a profile, starts the
// runtime with the components of the program folder, creates the object
// that the category "my-category" names, and runs JSON lines from standard
// input against it (see ScriptSession), printing JSON lines; in window mode
// it also shows the cloud's pages and the program's own, which call the
// object from script (see WindowMode.h).
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "component/nsIVantuData.h"
#include "platform/ProfileFolderLock.h"
#include "platform/UserFolders.h"
#include "runtime/core/Runtime.h"
#include "runner/ProfileStore.h"
#include "runner/RunnerOptions.h"
#include "runner/ScriptSession.h"
#include "runner/window/WindowMode.h"
#include "runtime/xpcom/nsICategoryManager.h"
#include "runtime/xpcom/nsXPCOM.h"

namespace vantu {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUnknownProfile = 2;
constexpr int kExitProfileInUse = 3;
constexpr int kExitNoDisplay = 4;

void Complain(const std::string& message) { std::fprintf(stderr, "pelmorunner: %s\n", message.c_str()); }

// Standard output carries the JSON lines and nothing else. Components may
// print to standard output themselves (an adapter listing, a file they
// could not write); those texts go to standard error instead.
std::FILE* gLines = stdout;

void ReserveStandardOutput() {
  std::fflush(stdout);
  const int lines = ::dup(STDOUT_FILENO);
  if (lines < 0) return;
  ::fcntl(lines, F_SETFD, FD_CLOEXEC);
  if (std::FILE* stream = ::fdopen(lines, "w")) {
    gLines = stream;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    ::close(lines);
  }
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), gLines);
  std::fputc('\n', gLines);
  std::fflush(gLines);
}

// The profile to run with; 0 or the exit status.
int ChooseProfile(ProfileStore& store, const RunnerOptions& options, Profile* profile) {
  std::string error;
  if (!options.profile.empty()) {
    if (store.Find(options.profile, profile)) return 0;
    Complain("no profile named \"" + options.profile + "\" in " + store.ListPath());
    return kExitUnknownProfile;
  }
  const std::vector<Profile> profiles = store.Load();
  if (!profiles.empty()) {
    *profile = profiles.front();
    return 0;
  }
  if (store.Create("default", profile, &error)) return 0;
  Complain(error);
  return kExitFailure;
}

// The object that the category entry names, or null (with a message).
ComPtr<nsIVantuData> CreateObject() {
  ComPtr<nsIServiceManager> services;
  ComPtr<nsICategoryManager> categories;
  ComPtr<nsIComponentManager> components;
  NS_GetServiceManager(services.StartAssignment());
  NS_GetComponentManager(components.StartAssignment());
  if (services) {
    services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                     categories.ReceiveVoid());
  }
  char* contract = nullptr;
  if (!categories || !components ||
      NS_FAILED(categories->GetCategoryEntry(kVantuDataCategory, kVantuDataCategoryEntry, &contract))) {
    Complain(std::string("no component registered under ") + kVantuDataCategory + "/" + kVantuDataCategoryEntry);
    return ComPtr<nsIVantuData>();
  }
  ComPtr<nsIVantuData> object;
  const nsresult rv =
      components->CreateInstanceByContractID(contract, nullptr, NS_GET_IID(nsIVantuData), object.ReceiveVoid());
  if (NS_FAILED(rv)) Complain(std::string("cannot create ") + contract + ": " + ErrorName(rv));
  moz_free(contract);
  return object;
}

// Standard input, read on a thread of its own so that the main thread keeps
// running events; lines are taken one at a time by the main thread.
class InputLines {
 public:
  explicit InputLines(EventThread& main) : main_(main), reader_([this] { Read(); }) {}
  ~InputLines() { reader_.join(); }

  // The next line, running the main thread's events until there is one;
  // false at the end of input.
  bool Next(std::string* line) {
    main_.RunUntil([this] { return Ready(); }, EventThread::Never());
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.empty()) return false;
    *line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  bool Ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !lines_.empty() || ended_;
  }
  void Read() {
    std::string line;
    while (std::getline(std::cin, line)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      main_.Wake();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    main_.Wake();
  }

  EventThread& main_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::thread reader_;
};

void RunPendingEvents(EventThread& main) {
  bool ran = true;
  while (ran) main.ProcessNextEvent(false, &ran);
}

int Run(const RunnerOptions& options) {
  ProfileStore store(RoamingAppDataFolder() + "Vantu/pelmo/");
  Profile profile;
  std::string error;
  if (!options.createProfile.empty()) {
    if (store.Create(options.createProfile, &profile, &error)) return 0;
    Complain(error);
    return kExitFailure;
  }
  bool window = WantsWindow(options, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  if (window && !CanOpenWindow()) {
    if (options.mode == RunnerOptions::Mode::kWindow) {
      Complain("cannot open the window: no display");
      return kExitNoDisplay;
    }
    Complain("the display named in the environment cannot be opened; running without a window");
    window = false;
  }
  if (const int status = ChooseProfile(store, options, &profile)) return status;
  if (!MakeFolders(profile.folder)) {
    Complain("cannot make the profile folder " + profile.folder);
    return kExitFailure;
  }
  const ProfileFolderLock lock = ProfileFolderLock::Acquire(profile.folder);
  if (!lock.taken()) {
    Complain("profile \"" + profile.name + "\" is in use by another runner");
    return kExitProfileInUse;
  }

  ReserveStandardOutput();
  std::vector<std::string> problems;
  Runtime::Start(ProgramFolder() + "components", &problems);
  for (const std::string& problem : problems) Complain(problem);
  Runtime::SetProfileFolder(profile.folder);
  EventThread& main = *Runtime::MainThread();
  int status = 0;
  ComPtr<nsIVantuData> object = CreateObject();
  if (object && window) {
    status = RunWindow(main, std::move(object), profile.folder, ProgramFolder(), PrintLine);
  } else if (object) {
    ScriptSession session(main, std::move(object), PrintLine);
    InputLines input(main);
    std::string line;
    while (input.Next(&line)) session.RunLine(line);
    RunPendingEvents(main);
    session.Release();
  } else {
    status = kExitFailure;
  }
  Runtime::Shutdown();
  return status;
}

}  // namespace
}  // namespace vantu

int main(int argc, char** argv) {
  vantu::RunnerOptions options;
  std::string error;
  if (!vantu::ParseRunnerOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    vantu::Complain(error);
    std::fprintf(stderr, "usage: pelmorunner [-no-remote] [-P NAME | -CreateProfile NAME] [-window | -headless]\n");
    return 1;
  }
  return vantu::Run(options);
}
