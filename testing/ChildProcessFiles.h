#pragma once

#include <string>
#include <vector>

namespace vantu {

// Test support for the programs that tests start as child processes, each
// in a folder of its own: copies of the program folder's files, the
// settings that point a copy at a test's cloud, and an environment that
// keeps the child's files in that folder.

bool CopyFileTo(const std::string& from, const std::string& to, unsigned mode);
bool WriteFileText(const std::string& path, const std::string& text);
// "" when the file cannot be read.
std::string ReadFileText(const std::string& path);
// The largest file of `folder` (a glog folder: the INFO file holds every line).
std::string ReadLargestFile(const std::string& folder);

// Copies `files` (paths relative to the build's program folder) into
// `programFolder`, making the folders they need. false with the reason.
bool CopyProgramFiles(const std::string& programFolder, const std::vector<std::string>& files,
                      std::string* error);
// config/config.cfg pointing at the cloud on 127.0.0.1:`cloudPort` (plus
// `extraSettings`, JSON members such as "\"IsHost\": \"1\""), and
// config/cor.cfg with `companyKey`.
bool WriteCloudSettings(const std::string& programFolder, int cloudPort, const std::string& companyKey,
                        const std::vector<std::string>& extraSettings = {});

// This process's environment without the variables that decide where a
// child keeps its files, how fast its clock runs and whether it reports to
// systemd: VANTU_TIME_SCALE, TMPDIR, HOME, XDG_*, NOTIFY_SOCKET,
// LOGS_DIRECTORY and STATE_DIRECTORY.
std::vector<std::string> InheritedEnvironment();

// InheritedEnvironment, then TMPDIR=`tmp`,
// HOME=`home`, XDG_DATA_HOME=`home`/.local/share, XDG_CONFIG_HOME=`home`/.config
// and VANTU_TIME_SCALE=`timeScale`.
std::vector<std::string> ChildEnvironment(const std::string& tmp, const std::string& home, double timeScale);

}  // namespace vantu
