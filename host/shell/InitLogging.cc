/*
 * Fills in the service's log settings and starts logging once. It passes the folder only when
 * PrepareLogFolder accepts it, and otherwise passes a line giving the reason for the refusal.
 */
#include "host/shell/InitLogging.h"

#include <string>

#include "host/shell/LogFolder.h"
#include "platform/LogFolderCheck.h"
#include "platform/ProgramLog.h"

namespace vantu {

void InitLogging() {
  ProgramLog log;
  log.name = "VantuService";
  log.firstLine = "Init VantuService log";
  log.service = true;
  const std::string folder = LogFolder();
  std::string refusal;
  if (PrepareLogFolder(folder, &refusal)) {
    log.folder = folder;
  } else {
    log.noFolderLine =
        "VantuService: log folder " + folder + " refused (" + refusal + "); logging to standard error only";
  }
  StartLogging(log);
}

}  // namespace vantu
