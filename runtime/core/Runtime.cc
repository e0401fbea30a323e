/*
 * Keeps the process's one runtime in a heap State object that Start creates and Shutdown deletes;
 * the accessors and the two exported C entry points read it and answer null or
 * NS_ERROR_NOT_INITIALIZED while it is absent. Start adopts the calling thread as the main thread
 * before building the thread manager around it, registers the four built-in factories, then loads
 * the component folder if one is named. Shutdown works in a fixed order: worker threads end, the
 * main thread's remaining events run, services are released, and only then is the main thread
 * closed.
 */
#include "runtime/core/Runtime.h"

#include <cstdio>

#include "runtime/core/CategoryManager.h"
#include "runtime/core/ComponentLoader.h"
#include "runtime/core/DirectoryService.h"
#include "runtime/core/ThreadManager.h"
#include "runtime/core/Timer.h"
#include "runtime/xpcom/nsICategoryManager.h"
#include "runtime/xpcom/nsXPCOM.h"

namespace vantu {
namespace {

constexpr nsCID kThreadManagerCid = {0xef64798f, 0x8d98, 0x464a, {0xa7, 0x72, 0xc5, 0xa4, 0x6d, 0x29, 0xec, 0x6d}};
constexpr nsCID kCategoryManagerCid = {0xdea509c1, 0x4616, 0x4edf, {0xa6, 0x11, 0x96, 0x14, 0xb0, 0xf0, 0x28, 0xc4}};
constexpr nsCID kDirectoryServiceCid = {0xe249ac14, 0x9839, 0x4329, {0x97, 0xba, 0xf5, 0x10, 0xf0, 0x69, 0x1d, 0xe7}};
constexpr nsCID kTimerCid = {0xf58aee5f, 0xcf21, 0x4d9e, {0xa8, 0x57, 0xf8, 0x84, 0x85, 0xa9, 0xb6, 0x41}};
constexpr char kDirectoryServiceContract[] = "@mozilla.org/file/directory_service;1";

// Holds the runtime's objects by ComPtr, so deleting the State drops the runtime's own references
// to all four.
struct State {
  ComPtr<ComponentManager> manager;
  ComPtr<EventThread> main;
  ComPtr<ThreadManager> threads;
  ComPtr<DirectoryService> directories;
};
// Null exactly while no runtime is running; Start, Shutdown and every accessor test it first.
State* gState = nullptr;

// The thread manager and directory service factories hand out the one object the State already
// holds on each call, while the category manager and timer factories construct a new object on
// each call.
void RegisterBuiltins(State& state) {
  ThreadManager* threads = state.threads.get();
  state.manager->RegisterBuiltin(kThreadManagerCid, NS_THREADMANAGER_CONTRACTID, [threads] { return threads; });
  state.manager->RegisterBuiltin(kCategoryManagerCid, NS_CATEGORYMANAGER_CONTRACTID,
                                 [] { return new CategoryManager(); });
  DirectoryService* directories = state.directories.get();
  state.manager->RegisterBuiltin(kDirectoryServiceCid, kDirectoryServiceContract,
                                 [directories] { return directories; });
  // A timer fires on the thread that made it; one made on a thread the
  // runtime does not know fires on the main thread.
  EventThread* main = state.main.get();
  // The main pointer is captured raw; it stays valid because State keeps the main thread alive
  // until Shutdown.
  state.manager->RegisterBuiltin(kTimerCid, NS_TIMER_CONTRACTID, [main] {
    EventThread* current = EventThread::Current();
    return new Timer(ComPtr<EventThread>(current != nullptr ? current : main));
  });
}

}  // namespace

// A second Start while running returns false and leaves the existing state untouched.
bool Runtime::Start(const std::string& componentFolder, std::vector<std::string>* problems) {
  if (gState != nullptr) return false;
  gState = new State;
  gState->manager = ComPtr<ComponentManager>(new ComponentManager());
  // Must come before the thread manager, which is built around the main thread.
  gState->main = EventThread::AdoptMain();
  gState->threads = ComPtr<ThreadManager>(new ThreadManager(gState->main));
  gState->directories = ComPtr<DirectoryService>(new DirectoryService());
  RegisterBuiltins(*gState);
  // An empty folder skips the loader entirely, so `problems` is not touched then.
  if (!componentFolder.empty()) ComponentLoader(*gState->manager.get()).LoadFolder(componentFolder, problems);
  return true;
}

// A Shutdown without a running runtime does nothing, so calling it twice is harmless.
void Runtime::Shutdown() {
  if (gState == nullptr) return;
  gState->threads->ShutdownThreads();
  // Results the ended threads handed to the main thread still run.
  bool ran = true;
  while (ran) gState->main->ProcessNextEvent(false, &ran);
  // Services are released while the main thread still takes events; Close afterwards drops
  // whatever is left queued or armed.
  gState->manager->ReleaseServices();
  gState->main->Close();
  delete gState;
  gState = nullptr;
}

ComponentManager* Runtime::Manager() { return gState != nullptr ? gState->manager.get() : nullptr; }

EventThread* Runtime::MainThread() { return gState != nullptr ? gState->main.get() : nullptr; }

void Runtime::SetProfileFolder(const std::string& path) {
  if (gState != nullptr) gState->directories->SetPath(DirectoryService::kProfileFolder, path);
}

// Looks the code up in a fixed table by linear search; codes outside the table fall through to
// hexadecimal text.
std::string ErrorName(nsresult rv) {
  static const struct {
    nsresult code;
    const char* name;
  } kNames[] = {
      {NS_OK, "NS_OK"},
      {NS_ERROR_NOT_IMPLEMENTED, "NS_ERROR_NOT_IMPLEMENTED"},
      {NS_NOINTERFACE, "NS_NOINTERFACE"},
      {NS_ERROR_NULL_POINTER, "NS_ERROR_NULL_POINTER"},
      {NS_ERROR_ABORT, "NS_ERROR_ABORT"},
      {NS_ERROR_FAILURE, "NS_ERROR_FAILURE"},
      {NS_ERROR_UNEXPECTED, "NS_ERROR_UNEXPECTED"},
      {NS_ERROR_OUT_OF_MEMORY, "NS_ERROR_OUT_OF_MEMORY"},
      {NS_ERROR_INVALID_ARG, "NS_ERROR_INVALID_ARG"},
      {NS_ERROR_NO_AGGREGATION, "NS_ERROR_NO_AGGREGATION"},
      {NS_ERROR_NOT_AVAILABLE, "NS_ERROR_NOT_AVAILABLE"},
      {NS_ERROR_FACTORY_NOT_REGISTERED, "NS_ERROR_FACTORY_NOT_REGISTERED"},
      {NS_ERROR_FACTORY_EXISTS, "NS_ERROR_FACTORY_EXISTS"},
      {NS_ERROR_NOT_INITIALIZED, "NS_ERROR_NOT_INITIALIZED"},
      {NS_ERROR_ALREADY_INITIALIZED, "NS_ERROR_ALREADY_INITIALIZED"},
  };
  for (const auto& entry : kNames) {
    if (entry.code == rv) return entry.name;
  }
  // Sixteen chars fit "0x" plus eight digits plus the terminator; for example 0x12345 prints as
  // "0x00012345".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", rv);
  return text;
}

}  // namespace vantu

extern "C" {

// A null `result` is refused before anything is written; otherwise `*result` is cleared first, so
// it reads null when the runtime isn't running.
nsresult NS_GetServiceManager(nsIServiceManager** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  vantu::ComponentManager* manager = vantu::Runtime::Manager();
  if (manager == nullptr) return NS_ERROR_NOT_INITIALIZED;
  return manager->QueryInterface(NS_GET_IID(nsIServiceManager), reinterpret_cast<void**>(result));
}

// Same checks as NS_GetServiceManager, asking the manager for its component-manager interface
// instead.
nsresult NS_GetComponentManager(nsIComponentManager** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  vantu::ComponentManager* manager = vantu::Runtime::Manager();
  if (manager == nullptr) return NS_ERROR_NOT_INITIALIZED;
  return manager->QueryInterface(NS_GET_IID(nsIComponentManager), reinterpret_cast<void**>(result));
}

}  // extern "C"
