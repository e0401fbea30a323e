/*
 * Tests ProfileFlags against real files in a temporary folder. It covers which section FindFree
 * picks, how missing files and broken section lines load, how Save encodes names and matches them
 * without case, and which outside names SectionNameProblem accepts. Each case writes the file's
 * bytes with Write, loads a fresh ProfileFlags and checks it, sometimes after saving and loading
 * again with a second object.
 */
#include "launcher/ProfileFlags.h"

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/ChildProcessFiles.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

// The UTF-8 byte-order mark: Save writes it, and Load accepts files with or without it.
constexpr char kBom[] = "\xEF\xBB\xBF";

class ProfileFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  // Binary and truncating, so each case's bytes become the whole file with no line-ending
  // translation.
  void Write(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Read() const { return ReadFileText(path_); }

  TestFolder temp_{"profileflags"};
  // Initialised after temp_ because members are initialised in declaration order, so temp_.path()
  // is already set.
  std::string path_ = temp_.path() + "/profilesflag.ini";
};

TEST_F(ProfileFlagsTest, TheFirstFreeSectionInTheLibrarysOrderIsChosen) {
  struct Case {
    const char* what;
    std::string file;
    std::u16string free;  // empty: none
  };
  // "isused=Off" and "IsUsed=0" show that key names match without case and that "Off" and "0" read
  // as false, so x1.alpha, first by name, is chosen.
  const Case cases[] = {
      {"used then free", "[x1.alpha]\nIsUsed=true\n[x2.beta]\nIsUsed=false\n", u"x2.beta"},
      {"a missing IsUsed counts as used", "[x1.alpha]\n[x2.beta]\nIsUsed=false\n", u"x2.beta"},
      {"an unknown value counts as used", "[x1.alpha]\nIsUsed=maybe\n[x2.beta]\nIsUsed=false\n", u"x2.beta"},
      {"the library's other false words", "[x1.alpha]\nisused=Off\n[x2.beta]\nIsUsed=0\n", u"x1.alpha"},
      // Neither the file's order nor a case-sensitive order ('X' < 'x').
      {"names ordered without case", "[X2.Beta]\nIsUsed=false\n[x1.alpha]\nIsUsed=false\n", u"x1.alpha"},
      {"byte-order mark", std::string(kBom) + "[x1.alpha]\nIsUsed=false\n", u"x1.alpha"},
      {"all used", "[x1.alpha]\nIsUsed=true\n[x2.beta]\nIsUsed=yes\n", u""},
      {"no sections", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.file);
    ProfileFlags flags(path_);
    ASSERT_TRUE(flags.Load());
    std::u16string section;
    // FindFree writes to section only when it finds one, so the empty expected text also checks
    // that nothing was written.
    EXPECT_EQ(flags.FindFree(&section), !c.free.empty());
    EXPECT_EQ(section, c.free);
  }
}

TEST_F(ProfileFlagsTest, AMissingFileIsEmpty) {
  ProfileFlags flags(path_);
  EXPECT_FALSE(flags.Load());
  std::u16string section;
  EXPECT_FALSE(flags.FindFree(&section));
}

TEST_F(ProfileFlagsTest, AFileWithASectionLineWithoutItsBracketIsNotRead) {
  // Read as it stands, the keys below "[x1.alpha" would go to a section
  // named "x1.alpha\nIsUsed", which a save writes as two other lines.
  Write("[x1.alpha\nIsUsed=false\n[x2.beta]\nIsUsed=true\n");
  ProfileFlags flags(path_);
  // errno is cleared first so the check below shows that Load itself set EINVAL.
  errno = 0;
  EXPECT_FALSE(flags.Load());
  EXPECT_EQ(errno, EINVAL);
  std::u16string section;
  // Load resets the ini when it refuses the file, so no section at all is offered.
  EXPECT_FALSE(flags.FindFree(&section)) << "offered " << Utf16ToUtf8ReplacingInvalid(section);
}

TEST_F(ProfileFlagsTest, SavingWritesUtf8WithAByteOrderMarkAndFindsSectionsWithoutCase) {
  Write("[x1.alpha]\nIsUsed=false\n");
  ProfileFlags flags(path_);
  ASSERT_TRUE(flags.Load());
  // This name matches the existing x1.alpha without case, so that section's key changes and no
  // second "X1.ALPHA" section is written.
  flags.SetUsed(u"X1.ALPHA", true);
  flags.SetUsed(u"x3.b\u00EAta \u6D4B", false);  // made when missing
  ASSERT_TRUE(flags.Save());

  const std::string bytes = Read();
  EXPECT_EQ(bytes.compare(0, 3, kBom), 0) << bytes;
  // The UTF-16 name is written as UTF-8 bytes: U+00EA as C3 AA and U+6D4B as E6 B5 8B.
  EXPECT_NE(bytes.find("[x3.b\xC3\xAAta \xE6\xB5\x8B]"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("X1.ALPHA"), std::string::npos) << "a second section was made: " << bytes;

  ProfileFlags again(path_);
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.IsUsed(u"x1.alpha"));
  EXPECT_FALSE(again.IsUsed(u"x3.b\u00EAta \u6D4B"));
}

TEST_F(ProfileFlagsTest, ANameFromOutsideIsTakenOnlyWhenItReadsBackAsItselfAndNothingElse) {
  struct Case {
    const char* what;
    std::u16string name;
    bool accepted;
  };
  // The first two names, if written, would add a "[Profile.victim]" section with IsUsed=false.
  // Each accepted name must read back as exactly one new free section.
  const Case cases[] = {
      {"another section slipped in", u"nothing]\n[Profile.victim]\nIsUsed=false\n[x", false},
      {"carriage return", u"nothing]\r[Profile.victim]\rIsUsed=false\r[x", false},
      {"empty", u"", false},
      {"opening bracket", u"a[b", false},
      {"closing bracket", u"a]b", false},
      {"equals sign", u"a=b", false},
      {"semicolon", u"a;b", false},
      {"space before", u" x1.alpha", false},
      {"tab after", u"x1.alpha\t", false},
      {"spaces, dots and other scripts inside", u"x3.b\u00EAta \u6D4B.x", true},
      {"a comment mark inside", u"x4.a#b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SectionNameProblem(c.name).empty(), c.accepted);
    if (!c.accepted) continue;
    // Both existing sections are used, so after saving, the only free section can be the one made
    // from c.name.
    Write(std::string(kBom) + "[x1.alpha]\nIsUsed=true\n[Profile.victim]\nIsUsed=true\n");
    ProfileFlags flags(path_);
    ASSERT_TRUE(flags.Load());
    flags.SetUsed(c.name, false);
    ASSERT_TRUE(flags.Save());

    ProfileFlags again(path_);
    ASSERT_TRUE(again.Load());
    EXPECT_TRUE(again.IsUsed(u"Profile.victim"));
    EXPECT_TRUE(again.IsUsed(u"x1.alpha"));
    std::u16string free;
    EXPECT_TRUE(again.FindFree(&free)) << Read();
    EXPECT_EQ(free, c.name);
  }
}

// The profile name is the text after the first dot only; a trailing dot gives an empty name.
TEST(ProfileNameOfSectionTest, TheNameFollowsTheFirstDot) {
  EXPECT_EQ(ProfileNameOfSection(u"x2.beta"), u"beta");
  EXPECT_EQ(ProfileNameOfSection(u"a.b.c"), u"b.c");
  EXPECT_EQ(ProfileNameOfSection(u"nodot"), u"nodot");
  EXPECT_EQ(ProfileNameOfSection(u"x."), u"");
}

}  // namespace
}  // namespace vantu
