#include "host/shell/RunVantuService.h"

#include <glog/logging.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "host/shell/CommandLine.h"
#include "host/shell/InitLogging.h"
#include "host/shell/ServiceShell.h"
#include "platform/EventLog.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceNotify.h"

namespace vantu {

namespace {

// The absolute path of this program; empty when it cannot be read.
std::string ProgramPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// Waits on this thread until a stop signal arrives.
void WaitForStopSignal(const sigset_t& stopSignals) {
  int signal = 0;
  while (::sigwait(&stopSignals, &signal) != 0) {
  }
}

int RunService(HostUnitFactory factory) {
  InitLogging();
  // The stop control: blocked here and so in every thread created later,
  // then taken by sigwait, so no handler runs in signal context.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    ReportEventMessage("Handler not installed");
    return 0;
  }
  ServiceNotify notify = ServiceNotify::FromEnvironment();
  {
    ServiceShell shell(std::move(factory), [&notify](ServiceState state) { notify.Report(state); });
    shell.Start();
    WaitForStopSignal(stopSignals);
    shell.Stop();
  }
  // Shut down only after the teardown, whose lines belong in the log too.
  google::ShutdownGoogleLogging();
  return 0;
}

}  // namespace

int RunVantuService(int argc, char** argv, HostUnitFactory factory) {
  switch (ClassifyCommandLine(CommandText(argc, argv))) {
    case ShellCommand::kInstall:
      ServiceManager::FromEnvironment().InstallService(ProgramPath());
      return 0;
    case ShellCommand::kUninstall:
      ServiceManager::FromEnvironment().UninstallService();
      return 0;
    case ShellCommand::kRunService:
      break;
  }
  return RunService(std::move(factory));
}

}  // namespace vantu
