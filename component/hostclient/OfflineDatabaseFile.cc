#include "component/hostclient/OfflineDatabaseFile.h"

#include "platform/File.h"

namespace vantu {

const char kOfflineDatabaseName[] = "pelmo_offline.db";

bool WriteOfflineDatabase(const std::string& folder, const uint8_t* data, size_t size) {
  if (folder.empty()) return false;
  return ReplaceFile(folder + "/" + kOfflineDatabaseName, data, size, 0600);
}

}  // namespace vantu
