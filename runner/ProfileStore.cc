#include "runner/ProfileStore.h"

// The list is UTF-8 and read as bytes: the narrow form needs no converter.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // Debian's header keeps the template bodies behind this
#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <random>

#include "platform/File.h"
#include "platform/FileDescriptor.h"

namespace vantu {
namespace {

constexpr size_t kMaxListBytes = 1 << 20;
constexpr char kSectionPrefix[] = "Profile";

bool LoadList(const std::string& path, CSimpleIniA* ini) {
  std::string bytes;
  if (!ReadRegularFile(path, kMaxListBytes, &bytes)) return false;
  ini->SetUnicode(true);
  if (ini->LoadData(bytes) >= 0) return true;
  errno = EINVAL;
  return false;
}

std::vector<Profile> ProfilesOf(const CSimpleIniA& ini, const std::string& folder) {
  CSimpleIniA::TNamesDepend sections;
  ini.GetAllSections(sections);
  sections.sort(CSimpleIniA::Entry::LoadOrder());
  std::vector<Profile> profiles;
  for (const auto& section : sections) {
    const char* name = ini.GetValue(section.pItem, "Name");
    const char* path = ini.GetValue(section.pItem, "Path");
    if (name == nullptr || path == nullptr || *path == '\0') continue;
    const bool relative = std::string(ini.GetValue(section.pItem, "IsRelative", "1")) == "1" || path[0] != '/';
    std::string where = relative ? folder + path : std::string(path);
    while (where.size() > 1 && where.back() == '/') where.pop_back();
    profiles.push_back(Profile{section.pItem, name, where});
  }
  return profiles;
}

// A folder name for a profile: random letters, then the name's letters and
// digits (others become "_"), so that no name can reach outside the folder.
std::string FolderNameFor(const std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string folder;
  for (int i = 0; i < 8; ++i) folder += kLetters[random() % (sizeof kLetters - 1)];
  folder += '.';
  for (unsigned char c : name.substr(0, 64)) folder += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
  return folder;
}

std::string FreeSection(const CSimpleIniA& ini) {
  for (int n = 0;; ++n) {
    const std::string section = kSectionPrefix + std::to_string(n);
    if (ini.GetSectionSize(section.c_str()) < 0) return section;
  }
}

// Serialises additions to the list between runners.
class ListLock {
 public:
  explicit ListLock(const std::string& path) : fd_(OpenNoFollow(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_.valid()) {
      while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool held() const { return fd_.valid(); }

 private:
  const FileDescriptor fd_;
};

}  // namespace

std::vector<Profile> ProfileStore::Load() const {
  CSimpleIniA ini;
  if (!LoadList(ListPath(), &ini)) return {};
  return ProfilesOf(ini, folder_);
}

bool ProfileStore::Find(const std::string& name, Profile* profile) const {
  for (const Profile& candidate : Load()) {
    if (candidate.name == name) {
      *profile = candidate;
      return true;
    }
  }
  return false;
}

bool ProfileStore::Create(const std::string& name, Profile* profile, std::string* error) {
  if (name.empty()) {
    *error = "a profile needs a name";
    return false;
  }
  if (name.find_first_of("\r\n") != std::string::npos) {
    *error = "a profile name is one line";  // a line break would add keys to the list
    return false;
  }
  if (!MakeFolders(folder_ + "Profiles")) {
    *error = "cannot make the profile folder " + folder_;
    return false;
  }
  ListLock lock(folder_ + "profiles.ini.lock");
  if (!lock.held()) {
    *error = "cannot lock " + ListPath();
    return false;
  }
  if (Find(name, profile)) return true;

  CSimpleIniA ini;
  ini.SetUnicode(true);
  ini.SetSpaces(false);  // "Name=default", as the list has always been written
  // A missing list starts empty; one that is there but cannot be read (a
  // link, too large) is left alone rather than replaced by this profile alone.
  if (!LoadList(ListPath(), &ini) && errno != ENOENT) {
    *error = "cannot read " + ListPath() + ": " + std::strerror(errno);
    return false;
  }
  const std::string relative = "Profiles/" + FolderNameFor(name);
  const std::string section = FreeSection(ini);
  ini.SetValue(section.c_str(), "Name", name.c_str());
  ini.SetValue(section.c_str(), "IsRelative", "1");
  ini.SetValue(section.c_str(), "Path", relative.c_str());
  std::string bytes;
  if (!MakeFolders(folder_ + relative) || ini.Save(bytes, false) < 0 || !ReplaceFile(ListPath(), bytes, 0600)) {
    *error = "cannot write " + ListPath();
    return false;
  }
  *profile = Profile{section, name, folder_ + relative};
  return true;
}

bool MakeFolders(const std::string& folder) {
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string level = folder.substr(0, slash);
    if (level.empty()) continue;
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vantu
