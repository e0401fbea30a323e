#pragma once

#include <string>

namespace vantu {

// The host's status file "service.json": {"status": true} once the cloud
// confirmed this machine as a registered host, false when it denied it. The
// service shell reads it at start so that a registered host serves its
// terminals at once, even while the cloud is out of reach.

// The recorded answer; false when the file is missing, not a regular file,
// implausibly large, or does not say so ("status" true or a non-zero number).
bool ReadServiceStatus(const std::string& path);

// Replaces the file whole (owner-only, given to the user the thread acts
// for), so that a crash or a full disk never leaves an empty status. False
// when it could not be written.
bool WriteServiceStatus(const std::string& path, bool registered);

}  // namespace vantu
