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

}  // namespace vantu
