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

std::string JsonList(size_t items, const std::string& item) {
  std::string json = "{\"DOC\":{\"Output\":{\"Item\":[";
  for (size_t i = 0; i < items; ++i) json += (i == 0 ? "" : ",") + item;
  return json + "]}}}";
}

TEST(AppendJsonItemsTest, AnswersAreCappedOrRefusedBeforeTheyCostMemory) {
  std::string deep = "{\"DOC\":{\"Output\":{\"Item\":[{\"a\":\"1\"}";
  for (int i = 0; i < 100000; ++i) deep += ",[";
  const struct {
    const char* what;
    std::string result;
    size_t appended;
  } cases[] = {
      {"a page of items", JsonList(3, "{\"a\":\"1\"}"), 3},
      {"more items than one answer may give", JsonList(kMaxItemsPerAnswer + 1, "{}"), kMaxItemsPerAnswer},
      {"more values than one answer may hold", JsonList(kMaxDocumentNodes, "{}"), 0},
      {"nested a hundred thousand deep", deep, 0},
  };
  for (const auto& c : cases) {
    Json::Value records(Json::arrayValue);
    records.append("earlier");
    AppendJsonItems(c.result, &records);
    EXPECT_EQ(records.size(), 1 + c.appended) << c.what;
    EXPECT_EQ(records[0].asString(), "earlier") << c.what;
  }
}

}  // namespace
}  // namespace vantu
