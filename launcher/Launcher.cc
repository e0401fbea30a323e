// The launcher program: runs the profile launcher for its command line in
// the current user's folders.
#include <string>
#include <vector>

#include "launcher/LauncherFolders.h"
#include "launcher/ProfileLauncher.h"

int main(int argc, char** argv) {
  return vantu::RunLauncher(std::vector<std::string>(argv, argv + argc), vantu::LauncherFolders::ForCurrentUser());
}
