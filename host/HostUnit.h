#pragma once

#include <functional>
#include <memory>

namespace vantu {

// Results of host operations that talk to the cloud.
enum HostResult : int {
  kHostOk = 0,            // success
  kHostNetworkError = 1,  // the cloud gave no answer
  kHostDataError = 2,     // the cloud answered with a failure
};

// What the service shell needs of the host process unit. The real unit is
// HostServiceProc; tests of the shell substitute a fake. Destroying the unit
// tears it down (stops its servers and its download, waiting for a download
// pass in progress).
class HostUnit {
 public:
  virtual ~HostUnit() = default;

  // Registers this machine with the cloud: existence check, then address and port.
  virtual int HostLogin() = 0;
  // Asks the cloud whether this machine is a registered host; records the answer.
  virtual int CheckHostExists() = 0;
  // The last recorded answer of the cloud's check (false when unknown).
  virtual bool ReadStatus() = 0;
  // Starts the TCP server and the discovery responder; true when discovery started.
  virtual bool StartServer() = 0;
  virtual void StopServer() = 0;
};

using HostUnitFactory = std::function<std::unique_ptr<HostUnit>()>;

}  // namespace vantu
