#pragma once

#include "platform/Timing.h"

namespace vantu {

// The launcher's timetable. Scaled like every delay of the system
// (VANTU_TIME_SCALE).
namespace timing {

// A new profile is looked for in profiles.ini this many times, with this
// pause after each read: the runtime has about 3 seconds to list it.
constexpr int kNewProfileReads = 30;
inline Millis NewProfileReadPause() { return Scaled(Millis(100)); }

// A folder named by a delete request is deleted at most this many times,
// with this pause after each try, before the launcher gives up on it.
constexpr int kDeleteTries = 50;
inline Millis DeleteRetryPause() { return Scaled(Millis(100)); }

}  // namespace timing
}  // namespace vantu
