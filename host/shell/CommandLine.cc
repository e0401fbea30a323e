#include "host/shell/CommandLine.h"

namespace vantu {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

ShellCommand ClassifyCommandLine(const std::string& text) {
  if (EqualsIgnoringCase(text, "/install")) return ShellCommand::kInstall;
  if (EqualsIgnoringCase(text, "/uninstall")) return ShellCommand::kUninstall;
  return ShellCommand::kRunService;
}

}  // namespace vantu
