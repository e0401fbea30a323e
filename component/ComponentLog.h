#pragma once

#include <string>

namespace vantu {

// The component's log (platform/ProgramLog.h): files "pelmo" + the
// library's date, time and process suffix in the temporary folder's
// pelmo_logs/; then the line "Int pelmo log". That folder is shared by every
// user of the machine, so it is used only when it is the user's own
// (PrepareLogFolder); otherwise the user's private "pelmo_logs-<uid>/"
// beside it, and when that is refused too, standard error only.
void InitComponentLogging();
// Ends the library's logging (the component's destruction).
void ShutdownComponentLogging();

// The folder InitComponentLogging chose for `tempFolder` (ending in "/");
// empty when none may be used.
std::string ComponentLogFolder(const std::string& tempFolder);

}  // namespace vantu
