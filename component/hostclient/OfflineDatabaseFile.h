#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/File.h"

namespace vantu {

// The file name of the offline database in a folder.
extern const char kOfflineDatabaseName[];  // "pelmo_offline.db"

// The offline database as it arrives from the host, written piece by piece
// into `folder`/pelmo_offline.db (mode 0600). The pieces go to a temporary
// file in the same folder, which replaces the old file only once the last
// piece is in and synced: a transfer that fails or stops halfway never
// replaces a good file, and leaves nothing behind.
//
// Not thread-safe: one writer. Destroying it before Finish drops what was
// written.
class OfflineDatabaseDownload {
 public:
  enum class Start {
    kWriting,      // the temporary file is open
    kNoRoom,       // the folder's file system has less free space than the database
    kCannotWrite,  // no folder, or the file cannot be made there
  };

  // Begins a database of `size` bytes in `folder`, after checking that the
  // folder's file system has room for it.
  Start Begin(const std::string& folder, uint64_t size);
  // false when the piece could not be written (the download is dropped).
  bool Append(const uint8_t* data, size_t size);
  // Puts the file in place; false when it could not (the download is dropped).
  bool Finish();

  // The free space Begin found (bytes), for the message of kNoRoom.
  uint64_t freeSpace() const { return freeSpace_; }

 private:
  FileReplacement file_;
  uint64_t freeSpace_ = 0;
};

}  // namespace vantu
