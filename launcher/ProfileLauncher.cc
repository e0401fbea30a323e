/*
 * Chooses the launcher's course from its arguments: a delete request for exactly "/delete" plus
 * two more arguments, and the client start for anything else.
 */
#include "launcher/ProfileLauncher.h"

#include "launcher/ClientStart.h"
#include "launcher/DeleteRequest.h"
#include "text/CodePage.h"

namespace vantu {

int RunLauncher(const std::vector<std::string>& argv, const LauncherFolders& folders) {
  if (argv.size() == 4 && argv[1] == "/delete") {
    // The section name is converted to UTF-16 with invalid bytes replaced rather than refused; the
    // folder path stays in bytes.
    return RunDeleteRequest(folders, Utf8ToUtf16ReplacingInvalid(argv[2]), argv[3]);
  }
  return StartClient(folders);
}

}  // namespace vantu
