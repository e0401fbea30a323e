#pragma once

#include "platform/OwnedFolder.h"

namespace vantu {

// Under systemd the host keeps its offline database and status file in the
// service's state folder, whoever is logged in. An earlier version kept them
// in the console user's folder when somebody was logged in at the start; a
// database found there is moved into the state folder once, whole or not at
// all, by the first start that finds it:
//
// - It is taken only when it, and each of its companions (journal, WAL),
//   is a regular file with one name belonging to root or that user; a link
//   or another user's file is left where it is, with a WARNING.
// - When the state folder holds a database with accounts already, that one
//   is kept and the user's is left where it is (WARNING): terminals report
//   its accounts again at their next online login. A state database without
//   accounts (made at a start before the move) is replaced.
// - SQLite writes the copy from one consistent read (a hot journal left by a
//   crash is rolled back first, as any connection would) under a temporary
//   name in the state folder; the copy is synced and renamed into place, and
//   only then are the user's files removed. A crash before the rename leaves
//   the user's database where it was, for the next start; a crash after it
//   leaves a copy there that the next start keeps apart from (WARNING).
// - The status file "service.json" comes along when the state folder has
//   none, so that a start without the cloud serves as before.
//
// The user folder is opened for the console user, the state folder for root.
// Runs on the thread that builds the host unit, before any connection to
// either database is open.
enum class EarlierDatabase {
  kNone,       // the user's folder holds no database
  kMoved,      // moved into the state folder
  kLeft,       // the state folder's own was kept; the user's left beside it
  kRefused,    // a link, or another user's file: left alone
  kFailed,     // could not be copied or put in place: left alone (logged)
};
EarlierDatabase MoveEarlierDatabase(const OwnedFolder& userFolder, const OwnedFolder& stateFolder);

}  // namespace vantu
