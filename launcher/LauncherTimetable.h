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

// A delete request waits for the single-instance lock at most this many
// times this pause before it gives the profile back: about 10 s, three times
// the longest a launcher holds the lock (its wait for a new profile above).
constexpr int kLockTries = 200;
inline Millis LockRetryPause() { return Scaled(Millis(50)); }
static_assert(kLockTries * 50 >= 3 * kNewProfileReads * 100, "a delete request outwaits a starting launcher");

}  // namespace timing
}  // namespace vantu
