/*
 * Prepares a folder for a child program under test. It copies program files with their execute
 * bit, writes the cloud settings, reads back text and log files, and builds an environment that
 * points the child's temp, home, XDG and time-scale variables at that folder instead of this
 * process's.
 */
#include "testing/ChildProcessFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vantu {

// Returns false if either file fails to open, if chmod fails, or if writing left the stream
// failed. The mode is set after closing, so it replaces whatever mode the new file was created
// with.
bool CopyFileTo(const std::string& from, const std::string& to, unsigned mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  return ::chmod(to.c_str(), mode) == 0 && static_cast<bool>(out);
}

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Skips every name starting with '.', including "." and "..". When sizes are equal the file read
// first is kept, and unreadable entries count as empty. A missing folder gives "".
std::string ReadLargestFile(const std::string& folder) {
  std::string text;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::string content = ReadFileText(folder + "/" + entry->d_name);
      if (content.size() > text.size()) text.swap(content);
    }
    ::closedir(dir);
  }
  return text;
}

bool CopyProgramFiles(const std::string& programFolder, const std::vector<std::string>& files,
                      std::string* error) {
  // VANTU_PROGRAM_DIR is a preprocessor macro and must be defined when this file is compiled.
  const std::string from = VANTU_PROGRAM_DIR;
  for (const std::string& file : files) {
    const std::filesystem::path target = std::filesystem::path(programFolder) / file;
    std::error_code ignored;
    // Errors are ignored here. A folder that cannot be made shows up as a failed copy below.
    std::filesystem::create_directories(target.parent_path(), ignored);
    struct stat info;
    // Copies get 0755 only when the source has the owner execute bit, and 0644 otherwise,
    // including when stat fails.
    const bool executable = ::stat((from + "/" + file).c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
    if (!CopyFileTo(from + "/" + file, target.string(), executable ? 0755 : 0644)) {
      *error = "cannot copy " + file + " from the program folder " + from;
      return false;
    }
  }
  return true;
}

bool WriteCloudSettings(const std::string& programFolder, int cloudPort, const std::string& companyKey,
                        const std::vector<std::string>& extraSettings) {
  // The JSON is built by hand. Each entry of extraSettings is appended verbatim, so it must
  // already be a well-formed JSON member.
  std::string config = "{\n  \"urlhost\": \"127.0.0.1\",\n  \"urlport\": \"" + std::to_string(cloudPort) +
                       "\",\n  \"LoginUrlPath\": \"/login.html\",\n  \"MainUrlPath\": \"/main.html\",\n"
                       "  \"CommandKey\": \"QUBRATEW\"";
  for (const std::string& setting : extraSettings) config += ",\n  " + setting;
  config += "\n}\n";
  std::error_code ignored;
  std::filesystem::create_directories(programFolder + "/config", ignored);
  return WriteFileText(programFolder + "/config/config.cfg", config) &&
         WriteFileText(programFolder + "/config/cor.cfg", "CompanyID#" + companyKey);
}

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // rfind(prefix, 0) == 0 tests whether the entry starts with the prefix.
    if (entry.rfind("VANTU_TIME_SCALE=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 ||
        entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("NOTIFY_SOCKET=", 0) == 0 ||
        entry.rfind("LOGS_DIRECTORY=", 0) == 0 || entry.rfind("STATE_DIRECTORY=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  return env;
}

std::vector<std::string> ChildEnvironment(const std::string& tmp, const std::string& home, double timeScale) {
  // The filtered variables are added back with new values after the inherited ones, so each
  // appears exactly once.
  std::vector<std::string> env = InheritedEnvironment();
  std::ostringstream scale;
  // Streamed with default precision, so 0.5 becomes "0.5" and a value with more than six
  // significant digits is rounded.
  scale << timeScale;
  env.push_back("VANTU_TIME_SCALE=" + scale.str());
  env.push_back("TMPDIR=" + tmp);
  env.push_back("HOME=" + home);
  env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  return env;
}

}  // namespace vantu
