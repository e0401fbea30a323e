#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantu {

// The file name of the offline database in a folder.
extern const char kOfflineDatabaseName[];  // "pelmo_offline.db"

// Stores the database received from the host as `folder`/pelmo_offline.db,
// mode 0600. The bytes go to a temporary file in the same folder, which
// replaces the old file only once it is complete, so a failed or partial
// write never replaces a good file. false when the file cannot be written
// (an empty `folder` included: there is no folder to write into).
bool WriteOfflineDatabase(const std::string& folder, const uint8_t* data, size_t size);

}  // namespace vantu
