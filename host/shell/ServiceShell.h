#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "host/HostTimetable.h"
#include "host/HostUnit.h"
#include "platform/ServiceNotify.h"
#include "platform/TimerQueue.h"

namespace vantu {

// What the host does while the service runs.
enum class HostMode {
  kIdle,          // before Start
  kServing,       // check timer armed, servers started
  kReconnecting,  // reconnect timer armed, servers stopped
  kStopped,       // after Stop
};

// The delays of the shell's two timers; the defaults are the system's,
// scaled by VANTU_TIME_SCALE.
struct ShellTimetable {
  // First firing of the check timer and of the reconnect timer.
  std::chrono::milliseconds firstDue = timing::CheckFirstDue();
  std::chrono::milliseconds checkPeriod = timing::CheckPeriod();
  // The reconnect interval starts here and grows by a step per failed login
  // up to the maximum.
  std::chrono::milliseconds reconnectFirst = timing::ReconnectFirst();
  std::chrono::milliseconds reconnectStep = timing::ReconnectStep();
  std::chrono::milliseconds reconnectMax = timing::ReconnectMax();
};

// The running host service: owns the host unit and decides whether it serves
// terminals. While the cloud accepts the host (or cannot be reached but last
// said it is registered) the servers run and a check timer asks the cloud
// periodically; otherwise the servers stay stopped and a reconnect timer
// retries the login at a growing interval. At most one of the two timers is
// armed; each timer callback replaces its own timer by the other.
//
// Thread rules: Start and Stop are called by one controlling thread, Start
// first. The timer callbacks run on the shell's timer-queue thread. Stop
// deletes the timers, waiting for a callback in progress (which may be
// waiting for the cloud), before it stops the servers and destroys the unit,
// so no callback ever uses a destroyed unit. mode() may be called from any
// thread.
class ServiceShell {
 public:
  using StateReporter = std::function<void(ServiceState)>;

  // `factory` makes the host unit; `report` passes the service states on to
  // the service manager.
  ServiceShell(HostUnitFactory factory, StateReporter report, ShellTimetable times = ShellTimetable());
  // Stops the service when Stop has not run.
  ~ServiceShell();

  ServiceShell(const ServiceShell&) = delete;
  ServiceShell& operator=(const ServiceShell&) = delete;

  // Reports start pending, creates the unit, reports running, logs the host
  // in with the cloud and enters serving or reconnecting mode. Called once.
  void Start();

  // The stop control: reports stop pending, deletes the timers and their
  // queue, stops the servers, destroys the unit and reports stopped. Runs
  // once; later calls do nothing. REQUIRES: not called from a timer callback.
  void Stop();

  HostMode mode() const;

 private:
  void OnCheckTimer();
  void OnReconnectTimer();
  void CreateUnit();

  const HostUnitFactory factory_;
  const StateReporter report_;
  const ShellTimetable times_;

  // Written by Start, by the reconnect callback when the unit is missing and
  // by Stop after the timer queue has ended: never by two threads at once.
  std::unique_ptr<HostUnit> unit_;
  mutable std::mutex mu_;
  // Protected by mu_.
  std::unique_ptr<TimerQueue> queue_;  // created by Start, taken away by Stop
  TimerQueue::TimerId checkTimer_ = TimerQueue::kNoTimer;
  TimerQueue::TimerId reconnectTimer_ = TimerQueue::kNoTimer;
  std::chrono::milliseconds reconnectInterval_;
  HostMode mode_ = HostMode::kIdle;
  bool stopping_ = false;  // no timer is armed any more once set
};

}  // namespace vantu
