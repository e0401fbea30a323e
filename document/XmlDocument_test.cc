#include "document/XmlDocument.h"

#include <gtest/gtest.h>

#include "document/XmlReferences.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

TEST(XmlDocumentTest, FillPrintsEscapedValuesInTheDefaultForm) {
  const std::string tpl =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><DOC><Input><a>x</a><b></b></Input></DOC>";
  std::string filled = FillXmlFields(tpl, {{"a", "1 & 2"}, {"b", "y"}, {"missing", "z"}});
  EXPECT_EQ(filled,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<DOC>\n"
            "    <Input>\n"
            "        <a>1 &amp; 2</a>\n"
            "        <b>y</b>\n"
            "    </Input>\n"
            "</DOC>\n");
}

TEST(XmlDocumentTest, UnparsableTemplateFillsToEmpty) {
  EXPECT_EQ(FillXmlFields("<DOC><Input>", {{"a", "1"}}), "");
  EXPECT_EQ(FillXmlFields("", {}), "");
}

TEST(XmlDocumentTest, SearchContinuesAfterANestedSubtree) {
  const std::string result =
      "<DOC><Input><x><y></y></x></Input><Output><ID>7</ID></Output></DOC>";
  EXPECT_EQ(GetXmlValue(result, "ID"), "7");
  EXPECT_EQ(GetXmlValue(result, "y"), "");
  EXPECT_EQ(GetXmlValue(result, "absent"), "");
  // Only the first child counts: content that begins with an element reads as empty.
  EXPECT_EQ(GetXmlValue("<DOC><v><w/>text</v></DOC>", "v"), "");
  EXPECT_EQ(GetXmlValue("not xml", "ID"), "");
}

TEST(XmlDocumentTest, ResultClassification) {
  EXPECT_TRUE(IsResultSuccess("<DOC><SUCC>1</SUCC></DOC>"));
  EXPECT_FALSE(IsResultSuccess("<DOC><SUCC>0</SUCC></DOC>"));
  EXPECT_FALSE(IsResultSuccess("<DOC><Error>bad</Error></DOC>"));
  EXPECT_FALSE(IsResultSuccess(""));
  EXPECT_EQ(GetResultError("<DOC><Output><Error>公司不存在</Error></Output></DOC>"), "公司不存在");
}

TEST(XmlDocumentTest, GbkResultsDeclaringUtf8ReadWhole) {
  // Results arrive converted to GBK but keep their "utf-8" declaration; a GBK
  // lead byte in 0xE0..0xEF just before '<' must not swallow the tag.
  for (const char* message : {"主机未注册", "主机未审核", "用户不存在"}) {
    std::string gbk = ConvertCodePage("GBK", "UTF-8",
                                      std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><DOC><Error>") + message +
                                          "</Error><SUCC>0</SUCC></DOC>");
    ASSERT_FALSE(gbk.empty());
    EXPECT_EQ(GetResultError(gbk), ConvertCodePage("GBK", "UTF-8", message)) << message;
    EXPECT_EQ(GetXmlValue(gbk, "SUCC"), "0") << message;
  }
  // UTF-8 with a byte-order mark still parses.
  EXPECT_EQ(GetXmlValue("\xEF\xBB\xBF<DOC><ID>7</ID></DOC>", "ID"), "7");
}

// The library reads a document that is not UTF-8 byte by byte; a character
// reference beyond ASCII must still give the character, in the document's
// encoding, not the low byte of its number.
TEST(XmlDocumentTest, CharacterReferencesBeyondAsciiComeOutInTheDocumentsEncoding) {
  struct Case {
    const char* value;  // the element's content
    XmlTextEncoding encoding;
    std::string expected;
  } cases[] = {
      {"&#20013;&#x6587;", XmlTextEncoding::kGbk, "\xD6\xD0\xCE\xC4"},            // 中文
      {"&#20013;&#x6587;", XmlTextEncoding::kUtf8, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"caf&#233;", XmlTextEncoding::kGbk, "caf\xA8\xA6"},                          // é, two bytes in GBK
      {"caf&#xE9;", XmlTextEncoding::kUtf8, "caf\xC3\xA9"},
      {"&#128512;!", XmlTextEncoding::kGbk, "?!"},                                  // not in GBK
      {"&#x1F600;", XmlTextEncoding::kUtf8, "\xF0\x9F\x98\x80"},
      {"&#xD800;&#1114112;&#99999999999999999999;", XmlTextEncoding::kUtf8, "???"},  // no character
      {"&#65;&#x42;", XmlTextEncoding::kGbk, "AB"},
      {"&amp;#20013;", XmlTextEncoding::kGbk, "&#20013;"},                           // escaped, stays text
      {"<![CDATA[&#20013;]]>", XmlTextEncoding::kGbk, "&#20013;"},
      {"\xD6\xD0&#x6587;", XmlTextEncoding::kGbk, "\xD6\xD0\xCE\xC4"},          // beside GBK text
  };
  for (const Case& c : cases) {
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><DOC><a>") + c.value + "</a></DOC>";
    EXPECT_EQ(c.expected, GetXmlValue(xml, "a", c.encoding)) << c.value;
  }
  // A byte-order mark makes the document UTF-8 whatever the caller says.
  EXPECT_EQ("\xE4\xB8\xAD", GetXmlValue("\xEF\xBB\xBF<DOC><a>&#20013;</a></DOC>", "a", XmlTextEncoding::kGbk));
  // Attribute values and item fields too.
  EXPECT_NE(std::string::npos,
            FillXmlFields("<DOC b=\"&#20013;\"><a>x</a></DOC>", {{"a", "y"}}).find("b=\"\xD6\xD0\""));
  Json::Value items = XmlItemsToJson("<DOC><Item><s_Name>&#x5F20;&#x4E09;</s_Name></Item></DOC>", XmlTextEncoding::kUtf8);
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ("\xE5\xBC\xA0\xE4\xB8\x89", items[0]["s_Name"].asString());  // 张三
}

TEST(XmlDocumentTest, ReferencesInCommentsInstructionsAndDeclarationsStay) {
  const std::string opaque =
      "<?xml version=\"1.0\"?><?pi &#20013;?><!DOCTYPE DOC [<!ENTITY e \"&#20013;\">]>"
      "<!-- &#20013; --><![CDATA[&#20013;]]>";
  EXPECT_EQ(opaque + "<a \xD6\xD0=\"\xD6\xD0\">\xD6\xD0&#\xD6\xD0;&#x;&#20013</a>",
            DecodeWideReferences(opaque + "<a &#20013;=\"&#20013;\">&#20013;&#&#20013;;&#x;&#20013</a>",
                                 XmlTextEncoding::kGbk));
}

TEST(XmlDocumentTest, ItemsBecomeJsonRows) {
  const std::string xml =
      "<DOC><Output>"
      "<Item><Name>a</Name><Code>1</Code><Code>2</Code></Item>"
      "<Item><Name></Name></Item>"
      "<Item></Item>"
      "</Output></DOC>";
  Json::Value rows = XmlItemsToJson(xml);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["Name"].asString(), "a");
  EXPECT_EQ(rows[0]["Code"].asString(), "2") << "a later child overwrites an earlier one";
  ASSERT_TRUE(rows[1].isObject());
  EXPECT_TRUE(rows[1]["Name"].isString());
  EXPECT_EQ(rows[1]["Name"].asString(), "");
  EXPECT_TRUE(rows[2].isNull());
  EXPECT_TRUE(XmlItemsToJson("<<<").isArray());
  EXPECT_EQ(XmlItemsToJson("<<<").size(), 0u);
}

std::string Repeat(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

std::string ItemList(size_t count) {
  std::string xml = "<DOC><Output>";
  for (size_t i = 0; i < count; ++i) xml += "<Item><n>" + std::to_string(i) + "</n></Item>";
  return xml + "</Output></DOC>";
}

TEST(XmlDocumentTest, DocumentsOverTheLimitsDoNotParseInAnyFunction) {
  // A hundred thousand levels would overflow the parser's stack; the sibling
  // list holds more nodes than one answer may.
  const std::string deep = "<DOC><Output><Item><ID>7</ID></Item>" + Repeat("<a>", 100000) +
                           Repeat("</a>", 100000) + "</Output></DOC>";
  const std::string wide = "<DOC><ID>7</ID><Output>" + Repeat("<Item/>", kMaxDocumentNodes) + "</Output></DOC>";
  for (const std::string* xml : {&deep, &wide}) {
    EXPECT_EQ(GetXmlValue(*xml, "ID"), "");
    EXPECT_EQ(FillXmlFields(*xml, {{"ID", "8"}}), "");
    Json::Value items;
    EXPECT_FALSE(ReadXmlItems(*xml, &items));
    EXPECT_EQ(items.size(), 0u);
  }
  // Just inside the depth limit the same document reads.
  const size_t depth = kMaxDocumentDepth - 3;  // DOC, Output and Item above
  EXPECT_EQ(GetXmlValue("<DOC><Output><Item><ID>7</ID>" + Repeat("<a>", depth) + Repeat("</a>", depth) +
                            "</Item></Output></DOC>",
                        "ID"),
            "7");
}

TEST(XmlDocumentTest, ItemsBeyondTheCapAreDropped) {
  Json::Value items;
  ASSERT_TRUE(ReadXmlItems(ItemList(kMaxItemsPerAnswer + 5), &items));
  ASSERT_EQ(items.size(), kMaxItemsPerAnswer);
  EXPECT_EQ(items[0]["n"].asString(), "0");
  EXPECT_EQ(items[static_cast<Json::ArrayIndex>(kMaxItemsPerAnswer - 1)]["n"].asString(),
            std::to_string(kMaxItemsPerAnswer - 1));
  EXPECT_EQ(XmlItemsToJson(ItemList(kMaxItemsPerAnswer + 5)).size(), kMaxItemsPerAnswer);
}

}  // namespace
}  // namespace vantu
