/*
 * Starts, feeds and commits the offline database download: Begin checks the folder's free space
 * and opens a FileReplacement for the fixed file name, while Append and Finish pass on to it.
 */
#include "component/hostclient/OfflineDatabaseFile.h"

#include <sys/statvfs.h>

namespace vantu {

const char kOfflineDatabaseName[] = "pelmo_offline.db";

OfflineDatabaseDownload::Start OfflineDatabaseDownload::Begin(const std::string& folder, uint64_t size) {
  if (folder.empty()) return Start::kCannotWrite;
  struct statvfs space;
  if (::statvfs(folder.c_str(), &space) != 0) return Start::kCannotWrite;
  // What an ordinary user may fill: root's reserve is not counted.
  freeSpace_ = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  if (freeSpace_ < size) return Start::kNoRoom;
  return file_.Begin(folder + "/" + kOfflineDatabaseName, 0600) ? Start::kWriting : Start::kCannotWrite;
}

bool OfflineDatabaseDownload::Append(const uint8_t* data, size_t size) {
  // An empty piece counts as written without touching the file.
  return size == 0 || file_.Append(data, size);
}

bool OfflineDatabaseDownload::Finish() { return file_.Commit(); }

}  // namespace vantu
