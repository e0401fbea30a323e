#pragma once

#include <string>

#include "host/store/DatabaseImage.h"

namespace vantu {

// Builds, in memory, the database a terminal receives for one user: the seven
// tables with their usual declarations, holding that user's PELMO_User row
// (password emptied), that user's rows of the four per-user tables and both
// option tables whole, with their row IDs. All rows are read in one read
// transaction on the source, so the image is one consistent state even while
// a download writes. The source is opened read-only and never changed.
//
// Throws SqliteException. Each call uses its own connections; calls may run
// on several threads at once.
class SnapshotBuilder {
 public:
  // `sourcePath`: the UTF-8 path of the offline database.
  SnapshotBuilder(const std::string& sourcePath, int busyTimeoutMs);

  DatabaseImage Build(int userId) const;

  // "file:" URI for `path` with the characters URIs reserve escaped, opening
  // it read-only.
  static std::string ReadOnlyUri(const std::string& path);

 private:
  std::string sourcePath_;
  int busyTimeoutMs_;
};

}  // namespace vantu
