#pragma once

#include "platform/Timing.h"

namespace vantu {

// The component's timetable: the heartbeat on the office host and the grace
// of the local host service's orderly stop. Scaled like every delay of the
// system (VANTU_TIME_SCALE). The host client's waits for each answer are in
// component/hostclient/HostClientTimetable.h.
namespace timing {

// After a successful online check, the host is asked once a period whether
// it is still there.
inline Millis HostHeartbeatPeriod() { return Scaled(Millis(60000)); }

// How long the local host service has for its orderly stop (SIGTERM) before
// it is killed.
inline Millis HostServiceKillDelay() { return Scaled(Millis(10000)); }

}  // namespace timing
}  // namespace vantu
