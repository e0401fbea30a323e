#pragma once

#include <string>

namespace vantu {

// What the host service program was asked to do.
enum class ShellCommand {
  kInstall,     // "/install"
  kUninstall,   // "/uninstall"
  kRunService,  // anything else, including nothing
};

// The command line without the program name: the arguments joined by single
// blanks, so that an empty argument leaves a trailing blank.
std::string CommandText(int argc, char** argv);

// The whole text must equal a switch, ignoring the case of ASCII letters;
// any other text (a trailing blank, more words) runs the service.
ShellCommand ClassifyCommandLine(const std::string& text);

// The administrator's commands: a switch, ignoring the case of ASCII
// letters, as the first argument, followed by its own arguments, each one
// word of the command line (a name with blanks is one quoted argument).
struct AdminCommand {
  enum Kind {
    kNone,        // not one of these switches: ClassifyCommandLine decides
    kCompanyKey,  // "/companykey KEY"
    kAccounts,    // "/accounts"
    kForget,      // "/forget NAME"
    kUsage,       // one of these switches with another number of arguments
  };
  Kind kind = kNone;
  std::string argument;  // KEY or NAME as given
};
AdminCommand ClassifyAdminCommand(int argc, char** argv);

}  // namespace vantu
