/*
 * Tests ProfileList against a profiles.ini written with a byte-order mark, and tests
 * ReadUntilFound by recording a journal of its read and pause calls.
 */
#include "launcher/ProfileList.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

TEST(ProfileListTest, ANameMustMatchExactlyInAnySection) {
  TestFolder temp("profilelist");
  ASSERT_FALSE(temp.path().empty());
  const std::string path = temp.path() + "/profiles.ini";
  ProfileList list;
  // Before the file exists, Load fails.
  EXPECT_FALSE(list.Load(path)) << "no file yet";
  {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF[General]\nStartWithLastProfile=1\n\n"
           "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/a.default\n\n"
           "[Profile1]\nname=78AB20DE-FF40-4e94-A984-A861824A6EB0\n";
  }
  ASSERT_TRUE(list.Load(path));
  EXPECT_TRUE(list.Lists(u"default"));
  EXPECT_TRUE(list.Lists(u"78AB20DE-FF40-4e94-A984-A861824A6EB0"));
  // Profile1's key is spelt "name", yet it is still found, because key names ignore case. Its
  // value is compared exactly, so "4E94" does not match "4e94".
  EXPECT_FALSE(list.Lists(u"78AB20DE-FF40-4E94-A984-A861824A6EB0")) << "case matters in names";
  EXPECT_FALSE(list.Lists(u"Default"));
  // Only Name values are compared, never Path or other keys.
  EXPECT_FALSE(list.Lists(u"Profiles/a.default"));
}

// The wait for a new profile: a read, then a pause, until a read finds it.
TEST(ReadUntilFoundTest, ReadsAndPausesUntilTheFirstFind) {
  struct Case {
    int foundOnRead;  // 0: never
    bool found;
    int reads;
  };
  // With 30 reads, a find due on read 31 is never reached. A foundOnRead of 0 never matches, since
  // the first read makes reads 1.
  const Case cases[] = {{1, true, 1}, {3, true, 3}, {30, true, 30}, {31, false, 30}, {0, false, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.foundOnRead);
    std::vector<char> journal;  // 'r' read, 'p' pause
    int reads = 0;
    const bool found = ReadUntilFound(
        [&] {
          journal.push_back('r');
          return ++reads == c.foundOnRead;
        },
        30, [&] { journal.push_back('p'); });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(reads, c.reads);
    std::vector<char> expected;
    // Each read is followed by its own pause, including the last one: 3 reads give r p r p r p.
    for (int i = 0; i < c.reads; ++i) expected.insert(expected.end(), {'r', 'p'});
    EXPECT_EQ(journal, expected);
  }
}

}  // namespace
}  // namespace vantu
