#include "tools/RowTemplate.h"

#include <gtest/gtest.h>

#include "tools/CloudResponder.h"

namespace vantu {
namespace {

// The printed row must be byte for byte the object path's text, whatever the
// template holds: placeholders side by side or inside braces, characters JSON
// escapes, names that need escaping, values that are not strings.
TEST(RowTemplateTest, PrintsWhatTheObjectPathWrites) {
  Json::Value tricky(Json::objectValue);
  tricky["s_HouseNO"] = "CZ{login}-{page}-{row}";
  tricky["s_N"] = "{n}{n}{page}{row}{login}";
  tricky["s_Braces"] = "{{row}}{lo{page}gin}{{login}}{ro{n}w}{";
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
      std::string printed;
      rows.AppendRow(login, 3, 17, 1000, &printed);
      EXPECT_EQ(printed, CompactJson(MakeRow(rowTemplate, login, 3, 17, 1000))) << login;
    }
  }
}

TEST(RowTemplateTest, LoginsThatCouldFormAPlaceholderAreLeftToTheObjectPath) {
  for (const char* login : {"", "n", "row", "a{b", "7 ", "\"1\""}) EXPECT_FALSE(RowTemplate::Prints(login)) << login;
}

}  // namespace
}  // namespace vantu
