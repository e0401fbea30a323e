#include "document/JsonAnswer.h"

#include <gtest/gtest.h>

#include "document/DocumentLimits.h"

namespace vantu {
namespace {

std::string Repeat(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(JsonAnswerTest, ParsesAnswersWithinTheLimits) {
  Json::Value root;
  ASSERT_TRUE(ParseJsonAnswer("{\"DOC\":{\"Output\":{\"Item\":[{\"a\":\"1\"}]}}} // end", &root));
  EXPECT_EQ(root["DOC"]["Output"]["Item"][0]["a"].asString(), "1");
  const size_t max = kMaxDocumentDepth;
  ASSERT_TRUE(ParseJsonAnswer(Repeat("[", max) + Repeat("]", max), &root));
  EXPECT_TRUE(root.isArray());
}

TEST(JsonAnswerTest, TextsThatDoNotParseOrAreOverTheLimitsGiveNull) {
  const size_t max = kMaxDocumentDepth;
  const struct {
    const char* what;
    std::string json;
  } cases[] = {
      {"not json", "{\"DOC\": "},
      {"one level too deep", Repeat("[", max + 1) + Repeat("]", max + 1)},
      {"a hundred thousand levels", Repeat("[", 100000) + Repeat("]", 100000)},
      {"too many values", "[" + Repeat("{},", kMaxDocumentNodes) + "{}]"},
  };
  for (const auto& c : cases) {
    Json::Value root(Json::objectValue);
    EXPECT_FALSE(ParseJsonAnswer(c.json, &root)) << c.what;
    EXPECT_TRUE(root.isNull()) << c.what;
  }
}

}  // namespace
}  // namespace vantu
