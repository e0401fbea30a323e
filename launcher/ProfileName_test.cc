/*
 * Tests FormatProfileGuid's case layout with fixed field values, and checks that NewProfileName's
 * output has the identifier form. HasForm matches text against a pattern character by character.
 */
#include "launcher/ProfileName.h"

#include <string>

#include <gtest/gtest.h>

namespace vantu {
namespace {

TEST(ProfileNameTest, TheThirdGroupIsLowerCaseAndTheOthersUpperCase) {
  Guid guid;
  guid.data1 = 0xABCDEF01;
  guid.data2 = 0x0BCD;
  guid.data3 = 0x4ACF;
  const uint8_t tail[8] = {0xAB, 0x0C, 0xDE, 0xF0, 0x12, 0x34, 0xFA, 0x0B};
  for (int i = 0; i < 8; ++i) guid.data4[i] = tail[i];
  // Leading zeros are kept: data2 0x0BCD prints as 0BCD and data4[1] 0x0C as 0C, while data3
  // 0x4ACF prints in lower case as 4acf.
  EXPECT_EQ(FormatProfileGuid(guid), "ABCDEF01-0BCD-4acf-AB0C-DEF01234FA0B");
}

// `text` has the form of `pattern`: 'H' an upper-case hexadecimal digit,
// 'h' a lower-case one, 'V' the variant digit (8, 9, A or B), anything else itself.
bool HasForm(const std::string& text, const std::string& pattern) {
  // Sizes are compared first, so every index into text is also an index into pattern.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    switch (pattern[i]) {
      case 'H': if (!digit && !(c >= 'A' && c <= 'F')) return false; break;
      case 'h': if (!digit && !(c >= 'a' && c <= 'f')) return false; break;
      // Only upper-case A and B are accepted, matching the upper-case fourth group.
      case 'V': if (c != '8' && c != '9' && c != 'A' && c != 'B') return false; break;
      default: if (c != pattern[i]) return false;
    }
  }
  return true;
}

TEST(ProfileNameTest, NewNamesAreRandomVersionFourIdentifiers) {
  // The fixed '4' and the 'V' check the version and variant bits that NewRandomGuid sets.
  const std::string form = "HHHHHHHH-HHHH-4hhh-VHHH-HHHHHHHHHHHH";
  const std::u16string first = NewProfileName();
  const std::u16string second = NewProfileName();
  // Two random identifiers carry 122 random bits each, so equal results would point to a broken
  // random source.
  EXPECT_NE(first, second);
  for (const std::u16string& name : {first, second}) {
    const std::string text(name.begin(), name.end());
    EXPECT_TRUE(HasForm(text, form)) << text;
  }
}

}  // namespace
}  // namespace vantu
