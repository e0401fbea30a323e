#include "cloud_standin/RowTemplate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cloud_standin/CloudResponder.h"

namespace vantu {
namespace {

// The printed row must be byte for byte the object path's text, whatever the
// template holds: placeholders side by side or inside braces, characters JSON
// escapes, names that need escaping, values that are not strings.
TEST(RowTemplateTest, PrintsWhatTheObjectPathWrites) {
  Json::Value tricky(Json::objectValue);
  tricky["s_HouseNO"] = "CZ{login}-{page}-{row}";
  tricky["s_N"] = "{n}{n}{page}{row}{login}{gen}";
  tricky["s_Braces"] = "{{row}}{lo{page}gin}{{login}}{ro{n}w}{ge{gen}n}{";
  tricky["s_Escapes"] = "quote\" back\\ tab\t nl\n ctl\x01 del\x7f 北京 {row}";
  tricky["name \"quoted\"\t"] = "x";
  tricky["i_Number"] = 42;
  tricky["d_Real"] = 2.5;
  tricky["b_Flag"] = true;
  tricky["s_Null"] = Json::Value();
  tricky["s_Array"] = Json::Value(Json::arrayValue);
  Json::Value empty(Json::objectValue);
  const Json::Value templates[] = {tricky, empty, Json::Value("not an object")};
  for (const Json::Value& rowTemplate : templates) {
    const RowTemplate rows(rowTemplate);
    for (const char* login : {"2001", "-7", "0"}) {
      ASSERT_TRUE(RowTemplate::Prints(login)) << login;
      for (const long long generation : {0, 83, 2100}) {
        RowGenerations generations;
        generations.current = generation;
        std::string printed;
        rows.AppendRow(login, 3, 17, 1000, generations, &printed);
        EXPECT_EQ(printed, CompactJson(MakeRow(rowTemplate, login, 3, 17, 1000, generations))) << login;
      }
    }
  }
}

// Each generation changes one row in `every`, each time other rows, and a
// changed row never reads as it did in any earlier generation.
TEST(RowTemplateTest, EachGenerationChangesOneRowInEvery) {
  for (const long long every : {1LL, 7LL, 100LL}) {
    const long long rows = 10 * every;
    std::vector<std::vector<long long>> seen(static_cast<size_t>(rows) + 1);
    for (long long n = 1; n <= rows; ++n) seen[static_cast<size_t>(n)].push_back(0);
    for (long long generation = 1; generation <= 2 * every + 1; ++generation) {
      RowGenerations before{generation - 1, every};
      RowGenerations now{generation, every};
      long long changed = 0;
      for (long long n = 1; n <= rows; ++n) {
        if (now.LastChange(n) == before.LastChange(n)) continue;
        ++changed;
        EXPECT_EQ(now.LastChange(n), generation) << "every " << every << " n " << n;
        std::vector<long long>& values = seen[static_cast<size_t>(n)];
        EXPECT_EQ(std::find(values.begin(), values.end(), now.LastChange(n)), values.end()) << n;
        values.push_back(now.LastChange(n));
      }
      EXPECT_EQ(changed, rows / every) << "every " << every << " generation " << generation;
    }
  }
}

TEST(RowTemplateTest, LoginsThatCouldFormAPlaceholderAreLeftToTheObjectPath) {
  for (const char* login : {"", "n", "row", "a{b", "7 ", "\"1\""}) EXPECT_FALSE(RowTemplate::Prints(login)) << login;
}

}  // namespace
}  // namespace vantu
