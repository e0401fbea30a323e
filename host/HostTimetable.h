#pragma once

#include "platform/Timing.h"

namespace vantu {

// The host service's timetable: the registration check, the reconnect
// ladder after a failed check, and the offline download. Scaled like every
// delay of the system (VANTU_TIME_SCALE).
namespace timing {

// The check timer and the reconnect ladder.
inline Millis CheckFirstDue() { return Scaled(Millis(5000)); }
inline Millis CheckPeriod() { return Scaled(Millis(60000)); }
inline Millis ReconnectFirst() { return Scaled(Millis(15000)); }
inline Millis ReconnectStep() { return Scaled(Millis(5000)); }
inline Millis ReconnectMax() { return Scaled(Millis(120000)); }

// A terminal connection without any traffic for this long is closed; well
// above the terminals' 60 s heartbeat.
inline Millis TerminalIdleTimeout() { return Scaled(Millis(300000)); }
// A connection that has not identified itself as a terminal within this
// long is closed; a terminal identifies itself as soon as it is connected.
inline Millis TerminalIdentifyTimeout() { return Scaled(Millis(10000)); }

// The offline download.
inline Millis DownloadFirstDue() { return Scaled(Millis(10000)); }
inline Millis DownloadPeriod() { return Scaled(Millis(600000)); }

}  // namespace timing
}  // namespace vantu
