#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vantu {

// What the offline database's message starts with when a file is not one.
extern const char kNotOfflineDatabase[];

// Which file a path names now: a new offline login puts a new file in place
// (a new inode); a file changed in place shows a new size or time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = -1;  // -1: the path names nothing
  int64_t modifiedNs = 0;
  bool regular = false;  // a plain file (not a link, folder or device)

  // The file `path` names, without following a link.
  static FileIdentity Of(const std::string& path);
  bool exists() const { return size >= 0; }
  bool operator==(const FileIdentity& other) const;
};

// Opens the offline database at `path` for reading what it holds and nothing
// else: read-only, without following a link, with SQLite's defensive
// settings, no trust in the functions its schema names, no triggers, views,
// extensions or memory-mapped reads, and every cell's size checked. The
// connection is for one thread at a time. False with the message for a page
// (`*db` then holds nothing).
bool OpenOfflineFile(const std::string& path, sqlite3** db, std::string* error);

// Checks an opened file before anything is read from it: every table of the
// offline schema a real table (no view, no virtual table, whose module's code
// would run) with every known column, and first, for kWhole, SQLite's quick
// check of the whole file (which reads all of it). False with the message
// for a page.
enum class FileCheck { kTables, kWhole };
bool CheckOfflineFile(sqlite3* db, FileCheck depth, std::string* error);

}  // namespace vantu
