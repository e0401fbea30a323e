#include "launcher/IniFile.h"

#include <cerrno>

#include "platform/File.h"

namespace vantu {

namespace {

// Far above any profile list a user keeps; bounds what a stray file costs.
constexpr size_t kMaxIniBytes = 1 << 20;

}  // namespace

bool LoadIniFile(const std::string& path, WideIni* ini) {
  ini->Reset();
  ini->SetUnicode(true);
  ini->SetMultiKey(false);
  ini->SetMultiLine(false);
  std::string bytes;
  if (!ReadRegularFile(path, kMaxIniBytes, &bytes)) return false;
  if (ini->LoadData(bytes.data(), bytes.size()) < 0) {
    ini->Reset();
    errno = EINVAL;
    return false;
  }
  return true;
}

bool SaveIniFile(const std::string& path, const WideIni& ini) {
  std::string bytes;
  if (ini.Save(bytes, true) < 0) {
    errno = EINVAL;
    return false;
  }
  return ReplaceFile(path, bytes, 0600);
}

}  // namespace vantu
