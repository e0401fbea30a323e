#pragma once

#include <string>
#include <vector>

#include "runtime/core/ComponentManager.h"
#include "runtime/core/EventThread.h"

namespace vantu {

// The runtime of one process: started on the thread that becomes its main
// thread, with the built-in services (thread manager, category manager,
// directory service, timers) and the components of a folder; ended on that
// thread. NS_GetServiceManager and NS_GetComponentManager answer while it
// runs.
class Runtime {
 public:
  // Starts the runtime; `componentFolder` empty loads no components. A
  // line per refused library goes to `problems`. false when it runs
  // already.
  static bool Start(const std::string& componentFolder, std::vector<std::string>* problems);
  // The runtime's end, on the main thread: threads still running are shut
  // down (their last results are run), services are dropped, the main
  // thread's queue is closed.
  static void Shutdown();

  static ComponentManager* Manager();
  static EventThread* MainThread();
  // The folder the directory service names "ProfD".
  static void SetProfileFolder(const std::string& path);
};

// The name of a result code ("NS_OK", "NS_ERROR_NOT_IMPLEMENTED", ...), or
// its hexadecimal text when it has none.
std::string ErrorName(nsresult rv);

}  // namespace vantu
