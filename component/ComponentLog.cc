/*
 * Chooses the component's log folder under the temporary folder and starts and ends the logging
 * library with it.
 */
#include "component/ComponentLog.h"

#include <glog/logging.h>
#include <unistd.h>

#include "platform/LogFolderCheck.h"
#include "platform/ProgramLog.h"
#include "platform/UserFolders.h"

namespace vantu {

std::string ComponentLogFolder(const std::string& tempFolder) {
  std::string refusal;
  const std::string shared = tempFolder + "pelmo_logs/";
  if (PrepareLogFolder(shared, &refusal)) return shared;
  // The fallback folder carries the effective user ID, so each user gets a folder of their own.
  const std::string own = tempFolder + "pelmo_logs-" + std::to_string(::geteuid()) + "/";
  if (PrepareLogFolder(own, &refusal)) return own;
  // An empty folder makes StartLogging write noFolderLine and log to standard error only.
  return std::string();
}

void InitComponentLogging() {
  ProgramLog log;
  log.name = "pelmo";
  log.folder = ComponentLogFolder(TempFolder());
  log.noFolderLine = "pelmo: no log folder of this user under " + TempFolder() + "; logging to standard error only";
  log.firstLine = "Int pelmo log";
  StartLogging(log);
}

void ShutdownComponentLogging() {
  // Skipped when logging was never started.
  if (google::IsGoogleLoggingInitialized()) google::ShutdownGoogleLogging();
}

}  // namespace vantu
