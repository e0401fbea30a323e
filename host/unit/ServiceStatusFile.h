#pragma once

#include "platform/OwnedFolder.h"

namespace vantu {

// The host's status file "service.json" in the data folder: {"status": true}
// once the cloud confirmed this machine as a registered host, false when it
// denied it. The service shell reads it at start so that a registered host
// serves its terminals at once, even while the cloud is out of reach.
//
// The data folder may be the console user's: both functions work through
// the folder's descriptor and follow no link. Thread-safe.

// The recorded answer; false when the file is missing, not a regular file
// (a link, a FIFO), larger than 4096 bytes, or does not say so ("status"
// true or a non-zero number).
bool ReadServiceStatus(const OwnedFolder& dataFolder);

// Replaces the file whole (owner-only, given to the folder's user), so that
// a crash or a full disk never leaves an empty status and a link in its
// place is replaced, not followed. False when it could not be written.
bool WriteServiceStatus(const OwnedFolder& dataFolder, bool registered);

}  // namespace vantu
