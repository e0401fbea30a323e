/*
 * Tests ParseJsonAnswer and AppendJsonItems against the limits of DocumentLimits.h. Answers within
 * the limits parse. Broken or oversized text gives false and a null root, and list reads are
 * capped at kMaxItemsPerAnswer.
 */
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

// "Too many values" counts the root, "[" and kMaxDocumentNodes commas, two over the limit before
// any brace is counted.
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
    // The root starts as an object, so the null check shows the parser resets it on failure.
    Json::Value root(Json::objectValue);
    EXPECT_FALSE(ParseJsonAnswer(c.json, &root)) << c.what;
    EXPECT_TRUE(root.isNull()) << c.what;
  }
}

// Builds the DOC/Output/Item shape that ListItemsOf looks for, with the items joined by commas.
std::string JsonList(size_t items, const std::string& item) {
  std::string json = "{\"DOC\":{\"Output\":{\"Item\":[";
  for (size_t i = 0; i < items; ++i) json += (i == 0 ? "" : ",") + item;
  return json + "]}}}";
}

TEST(AppendJsonItemsTest, AnswersAreCappedOrRefusedBeforeTheyCostMemory) {
  std::string deep = "{\"DOC\":{\"Output\":{\"Item\":[{\"a\":\"1\"}";
  // Each ",[" opens a level that is never closed, so the scan refuses the text at depth 257 before
  // the parser recurses.
  for (int i = 0; i < 100000; ++i) deep += ",[";
  const struct {
    const char* what;
    std::string result;
    bool read;
    size_t appended;
  } cases[] = {
      {"a page of items", JsonList(3, "{\"a\":\"1\"}"), true, 3},
      {"a page past the end", "{\"DOC\":{\"Output\":null}}", true, 0},
      {"more items than one answer may give", JsonList(kMaxItemsPerAnswer + 1, "{}"), true, kMaxItemsPerAnswer},
      {"an error document", "<DOC><Output><Error>busy</Error></Output></DOC>", false, 0},
      {"an error in JSON", "{\"DOC\":{\"Output\":{\"Error\":\"busy\",\"Item\":[{}]}}}", false, 0},
      {"an empty error text", "{\"DOC\":{\"Output\":{\"Error\":\"\",\"Item\":[{}]}}}", true, 1},
      {"more values than one answer may hold", JsonList(kMaxDocumentNodes, "{}"), false, 0},
      {"nested a hundred thousand deep", deep, false, 0},
  };
  for (const auto& c : cases) {
    Json::Value records(Json::arrayValue);
    // The earlier entry must stay first and unchanged, showing items are only appended. A failed
    // or item-less answer leaves the size at 1; an XML error document fails because it is not
    // JSON.
    records.append("earlier");
    EXPECT_EQ(AppendJsonItems(c.result, &records), c.read) << c.what;
    EXPECT_EQ(records.size(), 1 + c.appended) << c.what;
    EXPECT_EQ(records[0].asString(), "earlier") << c.what;
  }
}

}  // namespace
}  // namespace vantu
