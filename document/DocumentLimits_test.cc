/*
 * Tests the byte scans of DocumentLimits.h against XML and JSON built from repeated pieces. The
 * cases sit exactly at the depth and node limits and one step past them. Others check that quoted
 * values, comments, CDATA and JSON strings hide markup.
 */
#include "document/DocumentLimits.h"

#include <string>

#include <gtest/gtest.h>

namespace vantu {
namespace {

// Reserving first keeps the large repeats, up to a hundred thousand parts, to one allocation.
std::string Repeat(const std::string& part, size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// `depth` levels of `open`, then as many of `close`.
std::string Nested(const std::string& open, const std::string& close, size_t depth) {
  // For example, Nested("<a>", "</a>", 2) gives "<a><a></a></a>".
  return Repeat(open, depth) + Repeat(close, depth);
}

TEST(DocumentLimitsTest, XmlNestingAndNodesAreCountedAsTheParserReadsThem) {
  // Node arithmetic: "<DOC>" opens one node, so kMaxDocumentNodes - 1 self-closing items bring the
  // count exactly to the limit, and one more goes over. A thousand unmatched end tags leave the
  // depth at zero, so the later max + 1 levels still fail.
  const size_t max = kMaxDocumentDepth;
  const struct {
    const char* what;
    std::string xml;
    bool within;
  } cases[] = {
      {"at the depth limit", Nested("<a>", "</a>", max), true},
      {"one level deeper", Nested("<a>", "</a>", max + 1), false},
      {"deep without end tags", Repeat("<a>", 100000), false},
      {"siblings do not nest", "<DOC>" + Repeat("<a>x</a><b/>", 1000) + "</DOC>", true},
      // A '>' or "/>" inside a quoted value does not end the tag.
      {"'/>' inside a quoted value", Nested("<a v=\"/>\">", "</a>", max + 1), false},
      {"'>' inside a single-quoted value", Nested("<a v = '>'>", "</a>", max + 1), false},
      // Markup inside comments and CDATA sections is text.
      {"elements inside a comment", "<!--" + Repeat("<a>", max + 1) + "--><DOC/>", true},
      {"elements inside CDATA", "<DOC><![CDATA[" + Repeat("<a>", max + 1) + "]]></DOC>", true},
      // A quote outside a value does not hide the tags after it.
      {"stray quote", Nested("<a b=x\">", "</a>", max + 1), false},
      {"end tags cannot lower the count below zero", Repeat("</a>", 1000) + Nested("<a>", "</a>", max + 1), false},
      {"nodes at the limit", "<DOC>" + Repeat("<i/>", kMaxDocumentNodes - 1) + "</DOC>", true},
      {"one node more", "<DOC>" + Repeat("<i/>", kMaxDocumentNodes) + "</DOC>", false},
      {"comments are nodes", Repeat("<!---->", kMaxDocumentNodes + 1), false},
      {"empty text", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlWithinLimits(c.xml), c.within) << c.what;
  }
}

TEST(DocumentLimitsTest, JsonNestingAndValuesAreCountedOutsideStringsAndComments) {
  // Node arithmetic: the root counts once and "[" once, so kMaxDocumentNodes - 2 commas reach the
  // limit exactly. One comma more makes it one over; brackets inside comments neither open nor
  // close.
  const size_t max = kMaxDocumentDepth;
  const struct {
    const char* what;
    std::string json;
    bool within;
  } cases[] = {
      {"at the depth limit", Nested("[", "]", max), true},
      {"one level deeper", Nested("[", "]", max + 1), false},
      {"objects nest too", Nested("{\"a\":", "}", max + 1), false},
      {"deep without closing", Repeat("[", 100000), false},
      {"brackets inside a string", "[\"" + Repeat("[", max + 1) + "\"]", true},
      {"escaped quote keeps the string open", "[\"\\\"" + Repeat("[", max + 1) + "\"]", true},
      {"brackets inside a block comment", "[/*" + Repeat("[", max + 1) + "*/]", true},
      {"brackets inside a line comment", "[//" + Repeat("[", max + 1) + "\n]", true},
      {"closers inside comments do not close", Repeat("[/*]*/", max + 1), false},
      // Counted: the root, each bracket, each comma.
      {"values at the limit", "[" + Repeat("0,", kMaxDocumentNodes - 2) + "0]", true},
      {"one value more", "[" + Repeat("0,", kMaxDocumentNodes - 1) + "0]", false},
      {"empty text", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonWithinLimits(c.json), c.within) << c.what;
  }
}

}  // namespace
}  // namespace vantu
