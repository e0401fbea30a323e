// profiles.ini between the client runtime, which writes it, and the
// launcher, which reads it to learn that a profile it asked for is there.
// An input is the file as found. The runtime then lists a new profile as it
// does for "-CreateProfile" (ProfileStore::Create reads the file and writes
// it whole).
// Property, on the file as found and after the new profile is listed: every
// profile the runtime can start (a name in UTF-8) is one the launcher finds,
// so that a launcher never gives up on a profile that is there; the new
// profile is among them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "launcher/ProfileList.h"
#include "runner/ProfileStore.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

constexpr char kNewProfile[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

std::unique_ptr<TestFolder> gFolder;

// The runtime's profiles that the launcher finds, and whether `name` is one.
void CheckLauncherFindsRuntimeProfiles(const ProfileStore& store, const std::string& name, bool* found) {
  ProfileList list;
  const bool read = list.Load(store.ListPath());
  *found = false;
  for (const Profile& profile : store.Load()) {
    const std::u16string wide = Utf8ToUtf16ReplacingInvalid(profile.name);
    if (Utf16ToUtf8ReplacingInvalid(wide) != profile.name) continue;  // not UTF-8: never a launcher's name
    FUZZ_CHECK(read);
    FUZZ_CHECK(list.Lists(wide));
    if (profile.name == name) *found = true;
  }
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantu::QuietLogs();
  vantu::gFolder = std::make_unique<vantu::TestFolder>("fuzz-profiles");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  const std::string folder = gFolder->path() + "/";
  ProfileStore store(folder);
  std::ofstream(store.ListPath(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  bool found = false;
  CheckLauncherFindsRuntimeProfiles(store, kNewProfile, &found);
  Profile created;
  std::string error;
  if (store.Create(kNewProfile, &created, &error)) {
    CheckLauncherFindsRuntimeProfiles(store, kNewProfile, &found);
    FUZZ_CHECK(found);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder + "Profiles", ignored);
  return 0;
}
