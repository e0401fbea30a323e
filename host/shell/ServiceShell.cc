#include "host/shell/ServiceShell.h"

#include <glog/logging.h>

#include <algorithm>
#include <utility>

namespace vantu {

ServiceShell::ServiceShell(HostUnitFactory factory, StateReporter report, ShellTimetable times)
    : factory_(std::move(factory)),
      report_(std::move(report)),
      times_(times),
      reconnectInterval_(times.reconnectFirst) {}

ServiceShell::~ServiceShell() { Stop(); }

HostMode ServiceShell::mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mode_;
}

void ServiceShell::CreateUnit() {
  LOG(INFO) << "Create host service process unit";
  if (factory_) unit_ = factory_();
}

void ServiceShell::Start() {
  report_(ServiceState::kStartPending);
  if (!unit_) CreateUnit();
  report_(ServiceState::kRunning);

  int login = unit_ ? unit_->HostLogin() : kHostNetworkError;
  bool registered = unit_ && unit_->ReadStatus();
  std::unique_ptr<TimerQueue> queue = TimerQueue::Create();
  if (queue == nullptr) LOG(ERROR) << "Create timer queue failure";

  // Unreachable but registered at the last check: serve all the same.
  if (unit_ && (login == kHostOk || (login == kHostNetworkError && registered))) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_ = std::move(queue);
      if (queue_) {
        checkTimer_ = queue_->CreateTimer([this] { OnCheckTimer(); }, times_.firstDue, times_.checkPeriod);
      }
      mode_ = HostMode::kServing;
    }
    unit_->StartServer();
    return;
  }
  // Logged before the timer is armed, so that it precedes the timer's lines.
  LOG(INFO) << "First host test failure, create reconnect timer";
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_ = std::move(queue);
    reconnectInterval_ = times_.reconnectFirst;
    if (queue_) {
      reconnectTimer_ = queue_->CreateTimer([this] { OnReconnectTimer(); }, times_.firstDue, reconnectInterval_);
    }
    mode_ = HostMode::kReconnecting;
  }
}

void ServiceShell::OnCheckTimer() {
  if (!unit_) return;
  // An unreachable cloud changes nothing: terminals keep being served.
  if (unit_->CheckHostExists() != kHostDataError) return;
  unit_->StopServer();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    queue_->DeleteTimer(checkTimer_);  // our own timer: no wait
    checkTimer_ = TimerQueue::kNoTimer;
    reconnectInterval_ = times_.reconnectFirst;
    reconnectTimer_ = queue_->CreateTimer([this] { OnReconnectTimer(); }, times_.firstDue, reconnectInterval_);
    mode_ = HostMode::kReconnecting;
  }
  LOG(INFO) << "Reconnect";
}

void ServiceShell::OnReconnectTimer() {
  if (!unit_) CreateUnit();
  int login = unit_ ? unit_->HostLogin() : kHostNetworkError;
  if (login != kHostOk) {
    std::chrono::milliseconds interval;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      reconnectInterval_ = std::min(reconnectInterval_ + times_.reconnectStep, times_.reconnectMax);
      interval = reconnectInterval_;
      queue_->ChangeTimer(reconnectTimer_, interval, interval);
    }
    LOG(INFO) << "Reconnect failure, reconnect after: " << interval.count();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;  // the stop in progress would stop the servers again at once
    if (checkTimer_ == TimerQueue::kNoTimer) {
      queue_->DeleteTimer(reconnectTimer_);  // our own timer: no wait
      reconnectTimer_ = TimerQueue::kNoTimer;
      checkTimer_ = queue_->CreateTimer([this] { OnCheckTimer(); }, times_.firstDue, times_.checkPeriod);
    }
    mode_ = HostMode::kServing;
  }
  unit_->StartServer();
}

void ServiceShell::Stop() {
  TimerQueue::TimerId reconnect;
  TimerQueue::TimerId check;
  std::unique_ptr<TimerQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    // From here on no callback touches the timers or arms one, so these two
    // are all there are.
    stopping_ = true;
    reconnect = reconnectTimer_;
    check = checkTimer_;
    reconnectTimer_ = TimerQueue::kNoTimer;
    checkTimer_ = TimerQueue::kNoTimer;
    queue = std::move(queue_);
  }
  LOG(INFO) << "VantuService Stop";
  report_(ServiceState::kStopPending);
  if (queue) {
    // Each delete waits for its timer's callback in progress; destroying the
    // queue waits for any other (one that deleted its own timer).
    queue->DeleteTimer(reconnect);
    queue->DeleteTimer(check);
    queue.reset();
  }
  if (unit_) {
    unit_->StopServer();
    unit_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = HostMode::kStopped;
  }
  report_(ServiceState::kStopped);
}

}  // namespace vantu
