/*
 * Classifies the command line without any locale: switches must match whole, ignoring the case of
 * ASCII letters only. The administrator's switches are read from argv word by word, while the
 * joined text decides between install, uninstall and running the service.
 */
#include "host/shell/CommandLine.h"

namespace vantu {

namespace {

// Only A to Z are lowered, so the bytes of UTF-8 text never match a switch letter.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// lowerWord must already be lowercase; only `text` is lowered.
bool EqualsIgnoringCase(const std::string& text, const std::string& lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lowerWord[i]) return false;
  }
  return true;
}

}  // namespace

std::string CommandText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

AdminCommand ClassifyAdminCommand(int argc, char** argv) {
  AdminCommand command;
  if (argc < 2) return command;
  const std::string word = argv[1];
  int wanted = 0;
  if (EqualsIgnoringCase(word, "/companykey")) {
    command.kind = AdminCommand::kCompanyKey;
    wanted = 1;
  } else if (EqualsIgnoringCase(word, "/accounts")) {
    command.kind = AdminCommand::kAccounts;
  } else if (EqualsIgnoringCase(word, "/forget")) {
    command.kind = AdminCommand::kForget;
    wanted = 1;
  } else {
    return command;
  }
  // The count must be exact. For example, "/forget" alone gives argc 2 against the 3 wanted, so
  // the result is kUsage; an empty NAME still counts as an argument.
  if (argc != 2 + wanted) {
    command.kind = AdminCommand::kUsage;
  } else if (wanted == 1) {
    command.argument = argv[2];
  }
  return command;
}

ShellCommand ClassifyCommandLine(const std::string& text) {
  if (EqualsIgnoringCase(text, "/install")) return ShellCommand::kInstall;
  if (EqualsIgnoringCase(text, "/uninstall")) return ShellCommand::kUninstall;
  return ShellCommand::kRunService;
}

}  // namespace vantu
