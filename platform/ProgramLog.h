#pragma once

#include <string>

namespace vantu {

// How a program of the system logs (glog), set up in one place for the host
// service and the component.
struct ProgramLog {
  // The program's name: glog's and the base of its file names.
  std::string name;
  // Where the files go (ending in "/"); empty: no folder may be used.
  std::string folder;
  // Written to standard error when `folder` is empty.
  std::string noFolderLine;
  // The first line logged.
  std::string firstLine;
  // A service: run by systemd (INVOCATION_ID or JOURNAL_STREAM set), its
  // warnings and errors also go to standard error, which the journal keeps
  // (journalctl -u shows what went wrong without opening the log folder).
  bool service = false;
};

// Sets up glog for `log`: files `name` + the library's date, time and process
// suffix in `folder` for all four severities (one file takes the lines of
// all four), every line written at once, a new file after 10 MB, each file
// readable by its owner only; the folder pruned of the program's old files
// now and again while it logs (KeepLogFolderPruned: a week, 100 MB). Errors
// also go to standard error, and so do warnings of a service under systemd.
// With no folder, `noFolderLine` goes to standard error, and so does every
// log line from then on; no log file is written. Then `firstLine` is logged.
//
// The library is initialised once per process; later calls only apply the
// settings again. Call before other threads log.
void StartLogging(const ProgramLog& log);

// True when systemd runs this process (INVOCATION_ID or JOURNAL_STREAM set).
bool RunBySystemd();

}  // namespace vantu
