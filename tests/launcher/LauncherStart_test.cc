// Launcher starting clients: the real program, a stand-in runtime that
// records its argument vectors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/ProfileFlags.h"
#include "tests/launcher/LauncherSandbox.h"

namespace vantu {
namespace {

using Arguments = LauncherSandbox::Arguments;
using Starts = std::vector<Arguments>;

// A process's exit status is its exit code modulo 256, so the launcher's -1 reads back as 255 and
// its -2 as 254.
constexpr int kAnotherLauncherStatus = 255;      // -1
constexpr int kNewProfileMissingStatus = 254;    // -2
// A profiles.ini that lists a single relative profile, written by every test that gives the
// launcher a list.
constexpr char kProfilesIni[] = "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/a1b2c3d4.default\n";
// Flags that mark both sections used, so no listed profile is free and the launcher has to ask for
// a new one.
constexpr char kAllUsed[] = "[x1.alpha]\nIsUsed=true\n[x2.beta]\nIsUsed=true\n";

// "XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX" with hexadecimal digits.
bool IsProfileGuid(const std::string& name) {
  // 'U' takes 0-9 or A-F, 'l' takes 0-9 or a-f, '-' only itself:
  // "0123ABCD-4567-89ab-CDEF-0123456789AB" passes, while the same text with the third group in
  // capitals fails, and so does any length other than 36.
  const std::string form = "UUUUUUUU-UUUU-llll-UUUU-UUUUUUUUUUUU";
  if (name.size() != form.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    if (form[i] == 'U' && !digit && !(c >= 'A' && c <= 'F')) return false;
    if (form[i] == 'l' && !digit && !(c >= 'a' && c <= 'f')) return false;
    if (form[i] == '-' && c != '-') return false;
  }
  return true;
}

// With no profiles.ini at all, the launcher names no profile and writes no flags.
TEST(LauncherStartTest, AFirstRunWithoutProfilesStartsTheRuntimeWithNoRemoteOnly) {
  LauncherSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  EXPECT_EQ(sandbox.Run({}, 1).status, 0);
  EXPECT_EQ(sandbox.StartsOnceThere(1), (Starts{{"-no-remote"}}));
  EXPECT_TRUE(ReadFileText(sandbox.ProfileFlagsIni()).empty()) << "nothing marked used";
}

TEST(LauncherStartTest, TheFirstFreeProfileIsMarkedUsedAndStartedAsOneArgument) {
  struct Case {
    const char* what;
    std::string flags;
    std::u16string section;
    std::string name;
  };
  // The name after -P is the section name after its first dot, so x2.beta gives beta. The third
  // case's name has spaces, quotes, $( ) and non-ASCII letters and must still arrive as a single
  // argument. Its flags file also starts with three leading bytes the launcher has to accept.
  const Case cases[] = {
      {"x1.alpha used, x2.beta free", "[x1.alpha]\nIsUsed=true\n[x2.beta]\nIsUsed=false\n", u"x2.beta", "beta"},
      {"a missing IsUsed counts as used", "[x1.alpha]\n[x2.beta]\nIsUsed=false\n", u"x2.beta", "beta"},
      {"a name a shell would split", "\xEF\xBB\xBF[x3.my \"b\xC3\xAAta\" $(id) profile]\nIsUsed=false\n",
       u"x3.my \"b\u00EAta\" $(id) profile", "my \"b\xC3\xAAta\" $(id) profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherSandbox sandbox;
    ASSERT_TRUE(sandbox.ok());
    WriteFileText(sandbox.ProfilesIni(), kProfilesIni);
    WriteFileText(sandbox.ProfileFlagsIni(), c.flags);

    EXPECT_EQ(sandbox.Run({}, 1).status, 0);
    EXPECT_EQ(sandbox.StartsOnceThere(1), (Starts{{"-no-remote", "-P", c.name}}));
    ProfileFlags flags(sandbox.ProfileFlagsIni());
    ASSERT_TRUE(flags.Load());
    EXPECT_TRUE(flags.IsUsed(c.section));
    std::u16string free;
    // Once the free profile is taken, no section may remain free; only the length of a leftover
    // name is printed.
    EXPECT_FALSE(flags.FindFree(&free)) << "still free: " << free.size();
    // Whatever the input began with, the rewritten flags file must start with the three bytes the
    // third case's input begins with.
    EXPECT_EQ(ReadFileText(sandbox.ProfileFlagsIni()).compare(0, 3, "\xEF\xBB\xBF"), 0);
  }
}

TEST(LauncherStartTest, WithEveryProfileUsedANewOneIsStartedOnceTheRuntimeListsIt) {
  // The stand-in lists the new profile after 150 ms: on the launcher's second
  // or third read of profiles.ini.
  LauncherSandbox sandbox(LauncherSandbox::ListProfileAfter(0.15));
  ASSERT_TRUE(sandbox.ok());
  WriteFileText(sandbox.ProfilesIni(), kProfilesIni);
  WriteFileText(sandbox.ProfileFlagsIni(), kAllUsed);

  LauncherSandbox::Result result = sandbox.Run({}, 1);
  EXPECT_EQ(result.status, 0) << result.output;
  const Starts starts = sandbox.StartsOnceThere(2);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(starts[0].size(), 2u);
  EXPECT_EQ(starts[0][0], "-CreateProfile");
  EXPECT_TRUE(IsProfileGuid(starts[0][1])) << starts[0][1];
  EXPECT_EQ(starts[1], (Arguments{"-no-remote", "-P", starts[0][1]}));
  EXPECT_EQ(ReadFileText(sandbox.ProfileFlagsIni()), kAllUsed) << "the new profile gets no flag";
}

TEST(LauncherStartTest, TheRealRuntimeCreatesTheNewProfileTheLauncherWaitsFor) {
  // The stand-in records the start and hands "-CreateProfile" to the real
  // runtime, which lists the profile in profiles.ini and makes its folder.
  LauncherSandbox sandbox(std::string("\"") + VANTU_PROGRAM_DIR + "/pelmorunner\" -CreateProfile \"$2\"\n");
  ASSERT_TRUE(sandbox.ok());
  WriteFileText(sandbox.ProfilesIni(), kProfilesIni);
  WriteFileText(sandbox.ProfileFlagsIni(), kAllUsed);

  LauncherSandbox::Result result = sandbox.Run({}, 1);
  EXPECT_EQ(result.status, 0) << result.output;
  const Starts starts = sandbox.StartsOnceThere(2);
  ASSERT_EQ(starts.size(), 2u) << result.output;
  ASSERT_EQ(starts[0].size(), 2u);
  // The name the launcher chose, recorded as the second argument of -CreateProfile.
  const std::string name = starts[0][1];
  EXPECT_EQ(starts[1], (Arguments{"-no-remote", "-P", name}));
  const std::string list = ReadFileText(sandbox.ProfilesIni());
  EXPECT_NE(list.find("Name=default"), std::string::npos) << list;
  const size_t entry = list.find("Name=" + name);
  ASSERT_NE(entry, std::string::npos) << list;
  // Five is the length of "Path=". The folder is the value read to the line end, appended to the
  // sandbox's profile folder, so Path=Profiles/x gives <folder>Profiles/x.
  const size_t path = list.find("Path=", entry) + 5;
  const std::string folder = sandbox.ProfileFolder() + list.substr(path, list.find('\n', path) - path);
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
}

TEST(LauncherStartTest, ANewProfileNeverListedEndsWithMinusTwo) {
  // The empty string means no flags file is written at all. With a profile listed but none marked
  // free, the launcher still asks for a new one.
  for (const char* flags : {kAllUsed, ""}) {
    SCOPED_TRACE(flags);
    LauncherSandbox sandbox;  // the stand-in never lists it
    ASSERT_TRUE(sandbox.ok());
    WriteFileText(sandbox.ProfilesIni(), kProfilesIni);
    if (*flags != '\0') WriteFileText(sandbox.ProfileFlagsIni(), flags);

    // Time scale 0.02 shortens the launcher's wait for the new profile, so it gives up quickly
    // with -2.
    EXPECT_EQ(sandbox.Run({}, 0.02).status, kNewProfileMissingStatus);
    const Starts starts = sandbox.StartsOnceThere(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at(0), "-CreateProfile");
  }
}

TEST(LauncherStartTest, ASecondLauncherWhileTheFirstWaitsStartsNothing) {
  LauncherSandbox sandbox(LauncherSandbox::ListProfileWhenReleased());
  ASSERT_TRUE(sandbox.ok());
  WriteFileText(sandbox.ProfilesIni(), kProfilesIni);
  WriteFileText(sandbox.ProfileFlagsIni(), kAllUsed);

  // Time scale 10: the first waits up to 30 s for the new profile.
  pid_t first = sandbox.Start({}, 10);
  ASSERT_GT(first, 0);
  ASSERT_EQ(sandbox.StartsOnceThere(1).size(), 1u) << "the first launcher asks for a new profile";

  // The second launcher runs while the first still waits. It must exit with -1 and record no start
  // of its own.
  LauncherSandbox::Result second = sandbox.Run({}, 10);
  EXPECT_EQ(second.status, kAnotherLauncherStatus) << second.output;
  EXPECT_EQ(sandbox.StartsOnceThere(1).size(), 1u) << "the second launcher started something";

  sandbox.Release();
  EXPECT_EQ(sandbox.Wait(first).status, 0);
  const Starts starts = sandbox.StartsOnceThere(2);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].at(0), "-no-remote");
}

TEST(LauncherStartTest, AnythingButExactlyADeleteRequestStartsTheClient) {
  const char* folder = "Profiles/a1b2c3d4.default";
  // Each command line differs from a delete request in argument count or letter case: only two
  // arguments, a capital /DELETE, or an extra fourth argument.
  const std::vector<Arguments> commandLines = {
      {"/delete", "x1.alpha"},
      {"/DELETE", "x1.alpha", folder},
      {"/delete", "x1.alpha", folder, "more"},
  };
  for (const Arguments& commandLine : commandLines) {
    SCOPED_TRACE(commandLine.size());
    LauncherSandbox sandbox;
    ASSERT_TRUE(sandbox.ok());
    WriteFileText(sandbox.ProfilesIni(), kProfilesIni);
    WriteFileText(sandbox.ProfileFlagsIni(), "[x1.alpha]\nIsUsed=false\n");

    // Each one is treated as a normal start: the free x1.alpha is marked used and started.
    EXPECT_EQ(sandbox.Run(commandLine, 1).status, 0);
    EXPECT_EQ(sandbox.StartsOnceThere(1), (Starts{{"-no-remote", "-P", "alpha"}}));
    ProfileFlags flags(sandbox.ProfileFlagsIni());
    ASSERT_TRUE(flags.Load());
    EXPECT_TRUE(flags.IsUsed(u"x1.alpha")) << "taken, not given back";
  }
}

}  // namespace
}  // namespace vantu
