#include "host/unit/ListPageReader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <json/value.h>

#include "document/DocumentLimits.h"
#include "document/JsonAnswer.h"
#include "schema/OfflineSchema.h"
#include "host/store/RecordRows.h"
#include "testing/RecordRowsTexts.h"

namespace vantu {
namespace {

// A table whose members include names that need escapes or are not ASCII.
TableSchema TestTable() {
  TableSchema table;
  table.id = OfflineTable::kRentHouse;
  for (const char* member : {"", "s_Name", "i_Floor", "b_Flag", "s_Memo", "k\xC3\xA9y", "q\"t", "a"}) {
    table.columns.push_back({member[0] == '\0' ? "ID" : member, "TEXT", member});
  }
  return table;
}

const TableSchema& Table() {
  static const TableSchema table = TestTable();
  return table;
}

// Rows that already hold one row, as a list's rows do after its first page.
RecordRows EarlierRows(const TableSchema& table) {
  RecordRows rows(table);
  Json::Value earlier;
  earlier["s_Name"] = "earlier";
  earlier["s_HouseNO"] = "earlier";
  rows.Append(earlier);
  return rows;
}

enum Expect { kRead, kAny };

// One reader for every page, as the download keeps one for all its pages.
ListPageReader& Reader() {
  static ListPageReader reader;
  return reader;
}

// The direct reading either reads the page exactly as the parsed path does,
// or gives up and leaves the rows as they were; the reader's own choice
// between them always ends as the parsed path. The parsed path is
// AppendJsonItems (document/JsonAnswer.h), each record then added by
// RecordRows::Append.
void CheckPage(const std::string& page, Expect expect, const std::string& what,
               const TableSchema& table = Table()) {
  SCOPED_TRACE(what);
  RecordRows parsed = EarlierRows(table);
  Json::Value records(Json::arrayValue);
  const bool parsedRead = AppendJsonItems(page, &records);
  for (const Json::Value& record : records) parsed.Append(record);

  RecordRows read = EarlierRows(table);
  EXPECT_EQ(Reader().Read(page, &read), parsedRead);
  EXPECT_EQ(AllTexts(read), parsedRead ? AllTexts(parsed) : AllTexts(EarlierRows(table)));

  RecordRows fast = EarlierRows(table);
  const std::vector<std::string> before = AllTexts(fast);
  const bool fastRead = Reader().ReadDirect(page, &fast);
  if (expect == kRead) {
    EXPECT_TRUE(fastRead) << "the reader gave up on a page it is meant to read";
  }
  if (fastRead) {
    EXPECT_TRUE(parsedRead) << "the reader took a page the parsed path refuses";
    EXPECT_EQ(AllTexts(fast), AllTexts(parsed));
  } else {
    EXPECT_EQ(AllTexts(fast), before) << "a page given up on left rows behind";
  }
}

std::string Page(const std::string& items) { return "{\"DOC\":{\"Output\":{\"Item\":[" + items + "]}}}"; }

TEST(ListPageReaderTest, ReadsWhatTheParsedPathReadsOrGivesUp) {
  const struct {
    const char* what;
    std::string page;
    Expect expect;
  } cases[] = {
      // Pages the reader takes.
      {"no items", Page(""), kRead},
      {"scalars of every kind",
       Page("{\"s_Name\":\"x\",\"i_Floor\":12,\"b_Flag\":true,\"s_Memo\":null,\"a\":false},"
            "{\"i_Floor\":-7,\"s_Name\":\"\",\"b_Flag\":false,\"a\":0}"),
       kRead},
      {"members a column does not read, missing members, an empty item",
       Page("{\"zz\":\"1\",\"s_Name\":\"n\",\"other\":[1,{}]},{},{\"a\":\"only\"}"), kAny},
      {"unread scalar members", Page("{\"zz\":\"1\",\"s_Name\":\"n\",\"yy\":-25,\"ww\":\"\\u0041\"},{}"), kRead},
      {"whitespace everywhere",
       " \r\n\t{ \"DOC\" :\n{\t\"Output\" : { \"Item\" : [ { \"s_Name\" : \"x\" , \"i_Floor\" : 3 } ,\n{ } ] } } }\n ",
       kRead},
      {"members in any order, other members beside",
       "{\"v\":1,\"DOC\":{\"x\":\"y\",\"Output\":{\"n\":null,\"Item\":[{\"s_Name\":\"x\"}],\"t\":true},\"z\":-1},"
       "\"w\":\"\"}",
       kRead},
      {"escapes", Page("{\"s_Name\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"s_Memo\":\"a\\u00e9\\u4E2Db\\u0001\"}"), kRead},
      {"surrogate pairs", Page("{\"s_Name\":\"\\ud83d\\ude00|\\uD834\\uDD1E|\\udbff\\udfff\"}"), kRead},
      {"UTF-8 as it is", Page("{\"s_Name\":\"\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"}"),
       kRead},
      {"names with escapes or not ASCII",
       Page("{\"s_\\u004eame\":\"e\",\"k\xC3\xA9y\":\"raw\",\"q\\\"t\":\"quoted\",\"k\\u00e9y2\":\"no\"},"
            "{\"k\\u00E9y\":\"escaped\"}"),
       kRead},
      {"the largest plain integers", Page("{\"i_Floor\":999999999999999999,\"a\":-999999999999999999}"), kRead},
      {"a member no column reads given twice", Page("{\"zz\":1,\"s_Name\":\"x\",\"zz\":2}"), kRead},
      {"an empty error text is no error",
       "{\"DOC\":{\"Output\":{\"Item\":[{\"s_Name\":\"x\"}],\"Error\":\"\"}}}", kAny},
      // Pages the reader may give up on; whatever it does must match.
      {"comments", "{\"DOC\":{\"Output\":{\"Item\":[/* c */{\"s_Name\":\"x\"}// c\n]}}}", kAny},
      {"a byte order mark", "\xEF\xBB\xBF" + Page("{\"s_Name\":\"x\"}"), kAny},
      {"text after the document", Page("{\"s_Name\":\"x\"}") + " junk", kAny},
      {"values after the document", Page("{\"s_Name\":\"x\"}") + ",[1]", kAny},
      {"a second document", Page("{\"s_Name\":\"x\"}") + Page("{\"s_Name\":\"y\"}"), kAny},
      {"trailing commas", "{\"DOC\":{\"Output\":{\"Item\":[{\"s_Name\":\"x\",},],},},}", kAny},
      {"a lone minus", Page("{\"i_Floor\":-}"), kAny},
      {"a number cut by the end", "{\"DOC\":{\"Output\":{\"Item\":[{\"i_Floor\":12", kAny},
      {"a column's member given twice", Page("{\"s_Name\":\"first\",\"i_Floor\":1,\"s_Name\":\"last\"}"), kAny},
      {"DOC given twice", "{\"DOC\":{\"Output\":{\"Item\":[{\"a\":\"1\"}]}},\"DOC\":{\"Output\":{\"Item\":[]}}}",
       kAny},
      {"Output given twice", "{\"DOC\":{\"Output\":{\"Item\":[{\"a\":\"1\"}]},\"Output\":null}}", kAny},
      {"Item given twice", "{\"DOC\":{\"Output\":{\"Item\":[{\"a\":\"1\"}],\"Item\":[{\"a\":\"2\"}]}}}", kAny},
      {"an error", "{\"DOC\":{\"Output\":{\"Item\":[{\"s_Name\":\"x\"}],\"Error\":\"busy\"}}}", kAny},
      {"an error that is not text", "{\"DOC\":{\"Output\":{\"Error\":5,\"Item\":[{\"s_Name\":\"x\"}]}}}", kAny},
      {"a page past the end", "{\"DOC\":{\"Output\":null}}", kAny},
      {"no Item", "{\"DOC\":{\"Output\":{}}}", kAny},
      {"Item not an array", "{\"DOC\":{\"Output\":{\"Item\":{\"s_Name\":\"x\"}}}}", kAny},
      {"DOC an array", "{\"DOC\":[{\"Output\":{\"Item\":[]}}]}", kAny},
      {"an array at the root", "[" + Page("{\"s_Name\":\"x\"}") + "]", kAny},
      {"a character cut by the end of a string", Page("{\"s_Name\":\"\xE4\xB8\"}"), kAny},
      {"a raw zero byte", Page(std::string("{\"s_Name\":\"a\0b\"}", 16)), kAny},
      {"an escaped zero", Page("{\"s_Name\":\"ab\\u0000cd\"}"), kAny},
      {"single quotes", Page("{'s_Name':'x'}"), kAny},
      {"a missing comma", Page("{\"s_Name\":\"x\" \"a\":\"y\"}"), kAny},
      {"a missing colon", Page("{\"s_Name\" \"x\"}"), kAny},
      {"a record broken after a member, the rest run on",
       "{\"DOC\":{\"Output\":{\"Item\":[{\"sNO\":\"R2_HouMe\":nultput\":{\"Itetput\":{\"Item\":[{\"sNO\":"
       "\"R2_HouMe\":nulit_},n]\":1}}",
       kAny},
      {"no text", "", kAny},
      {"only whitespace", " \n ", kAny},
      {"more values than an answer may hold", Page([] {
         std::string items = "{}";
         for (size_t i = 1; i < kMaxDocumentNodes; ++i) items += ",1";
         return items;
       }()),
       kAny},
  };
  for (const auto& c : cases) CheckPage(c.page, c.expect, c.what);
}

// Member values the reader may give up on, each alone on a page: as the
// value of a column's member and of a member no column reads.
TEST(ListPageReaderTest, OddValuesMatch) {
  const std::string values[] = {
      // numbers
      "1.5", "1e3", "1E400", "0.1e-2", "-0", "007", "-", "1.", "-01", "1234567890123456789", "9223372036854775807",
      "9223372036854775808", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "+1", ".5", "0x10", "1-2",
      // a value run into the next without a separator
      "2\"3\"", "true\"x\"", "null\"\"", "\"a\"\"b\"", "\"a\"1", "1 2", "\"a\":{\"x\":1}", "\"a\":1",
      // arrays, objects, almost literals
      "[1,2]", "{\"x\":1}", "[]", "{}", "True", "nul", "truee", "nan", "Infinity",
      // bytes that are not UTF-8, and raw control characters
      "\"\x80\"", "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xE0\x9F\xBF\"", "\"\xED\xA0\x80\"",
      "\"\xE4\xB8\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"", "\"a\tb\"", "\"\x01\"", "\"\x1F\"", "\"\x7F\"", std::string("\"a\0b\"", 5),
      // escapes
      "\"ab\\u0000cd\"", "\"\\ud83dx\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\ud83d\\ud83d\"",
      "\"\\ud83d\"", "\"\\ud83d\\\"", "\"\\x\"", "\"\\u12G4\"", "\"\\u12\"", "\"\\U0041\"",
      "\"\\u00411\"", "\"\\uDBFF\\uDFFF\"", "\"\\u007f\\u0080\\u07FF\\u0800\\uFFFF\"",
  };
  for (const std::string& value : values) {
    CheckPage(Page("{\"s_Name\":\"x\"},{\"i_Floor\":" + value + "}"), kAny, "column value " + value);
    CheckPage(Page("{\"s_Name\":\"x\",\"unread\":" + value + "}"), kAny, "unread value " + value);
    CheckPage(Page("{\"s_Name\":\"x\"}," + value), kAny, "item " + value);
  }
}

// A page of exactly `nodes` values as the limits count them (at least 6):
// the root twice (as a value and by its bracket), "DOC", "Output" and "Item"
// once each, then each item once for its bracket and once for its comma; an
// odd count gets one more member beside "Item".
std::string PageOfNodes(size_t nodes) {
  const size_t items = (nodes - 4) / 2;
  std::string page = "{\"DOC\":{\"Output\":{" + std::string(nodes % 2 == 1 ? "\"n\":1," : "") + "\"Item\":[";
  for (size_t i = 0; i < items; ++i) page += (i == 0 ? "" : ",") + std::string("{\"a\":") + std::to_string(i) + "}";
  return page + "]}}}";
}

TEST(ListPageReaderTest, TakesAtMostTheItemsOfOneAnswerAndKeepsTheNodeLimit) {
  CheckPage(PageOfNodes(2 * kMaxItemsPerAnswer + 15), kRead, "more items than one answer gives");
  for (size_t nodes = kMaxDocumentNodes - 1; nodes <= kMaxDocumentNodes + 2; ++nodes) {
    CheckPage(PageOfNodes(nodes), nodes <= kMaxDocumentNodes ? kRead : kAny, std::to_string(nodes) + " values");
  }
  // The limits count values after the document too.
  CheckPage(PageOfNodes(kMaxDocumentNodes) + " ,", kAny, "one value too many after the document");
}

// A page in the shape the cloud sends, on a real table.
std::string SamplePage() {
  return "{\"DOC\":{\"Output\":{\"Item\":[{\"s_HouseNO\":\"FY0001\",\"s_OwnerName\":\"\xE5\xBC\xA0\\u4f1f\","
         "\"i_HouseFloor\":12,\"d_Price\":\"3500\",\"b_IsForSale\":true,\"s_Memo\":\"line\\nnext \\ud83c\\udfe0\"},"
         "{\"s_Memo\":null,\"s_HouseNO\":\"FY0002\",\"i_HouseFloor\":-1,\"extra\":\"x\"}]}}}";
}

TEST(ListPageReaderTest, EveryCutOfAPageMatches) {
  const TableSchema& table = OfflineSchema::Table(OfflineTable::kRentHouse);
  const std::string page = SamplePage();
  CheckPage(page, kRead, "the whole page", table);
  for (size_t length = 0; length < page.size(); ++length) {
    CheckPage(page.substr(0, length), kAny, "cut at " + std::to_string(length), table);
  }
}

// Pages put together at random from names, values and separators that are
// easy to read wrongly, and bytes of a good page changed at random.
TEST(ListPageReaderTest, GeneratedPagesMatch) {
  const std::vector<std::string> names = {"\"s_Name\"", "\"i_Floor\"", "\"b_Flag\"", "\"a\"", "\"k\xC3\xA9y\"",
                                          "\"k\\u00e9y\"", "\"q\\\"t\"", "\"s_Nam\"", "\"s_Namee\"", "\"\"",
                                          "\"Error\"", "\"s_\\u004eame\""};
  const std::vector<std::string> values = {
      "\"x\"", "\"\"", "\"\\n\\t\\\"\"", "\"\xE4\xB8\xAD\"", "\"\\ud83d\\ude00\"", "\"\\u00e9\"", "0", "-1",
      "12345", "999999999999999999", "1.5", "-0", "01", "1e2", "true", "false", "null", "[]", "{}", "\"\\ud83d\"",
      "\"\\u0000\"", "\"\x80\"", "9223372036854775807", "-9223372036854775808", "[1,2]", "{\"a\":1}"};
  const std::vector<std::string> spaces = {"", "", "", " ", "\n", "\t ", "/**/"};
  std::mt19937 random(20261213);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int round = 0; round < 1500; ++round) {
    std::string items;
    const size_t count = below(4);
    for (size_t i = 0; i < count; ++i) {
      items += (i == 0 ? "" : ",") + pick(spaces) + "{";
      const size_t members = below(5);
      for (size_t m = 0; m < members; ++m) {
        items += (m == 0 ? "" : ",") + pick(spaces) + pick(names) + pick(spaces) + ":" + pick(spaces) + pick(values);
      }
      items += pick(spaces) + "}";
    }
    std::string page = Page(items);
    if (below(4) == 0) {  // a byte changed, dropped or doubled
      const size_t at = below(page.size());
      const size_t how = below(3);
      if (how == 0) page[at] = static_cast<char>(below(256));
      if (how == 1) page.erase(at, 1);
      if (how == 2) page.insert(at, 1, page[at]);
    }
    CheckPage(page, kAny, "generated page " + std::to_string(round) + ": " + page);
  }
}

// The download reads the pages of its four lists in turn with one reader:
// members of the same name stand in other columns of each table.
TEST(ListPageReaderTest, OneReaderTakesPagesOfEveryTableInTurn) {
  const std::string page = Page(
      "{\"s_HouseNO\":\"H1\",\"s_CustomerNO\":\"C1\",\"s_Memo\":\"m\",\"i_HouseFloor\":3,\"s_OwnerName\":\"o\"},"
      "{\"s_HouseNO\":\"H2\",\"s_CustomerNO\":\"C2\",\"s_Memo\":\"n\",\"i_HouseFloor\":4,\"s_OwnerName\":\"p\"}");
  for (int round = 0; round < 2; ++round) {
    for (OfflineTable table : {OfflineTable::kRentHouse, OfflineTable::kRentCustomer, OfflineTable::kSaleHouse,
                               OfflineTable::kSaleCustomer}) {
      CheckPage(page, kRead, "table " + OfflineSchema::Table(table).name, OfflineSchema::Table(table));
    }
  }
}

TEST(ListPageReaderTest, AFailingPageLeavesEarlierRowsAlone) {
  // The reader adds the first records before it meets the trouble.
  const std::string page = Page("{\"s_Name\":\"one\"},{\"s_Name\":\"two\"},{\"s_Name\":1.5}");
  RecordRows rows = EarlierRows(Table());
  const std::vector<std::string> before = AllTexts(rows);
  EXPECT_FALSE(Reader().ReadDirect(page, &rows));
  EXPECT_EQ(AllTexts(rows), before);
  RecordRows more = EarlierRows(Table());
  EXPECT_TRUE(Reader().ReadDirect(Page("{\"s_Name\":\"one\"}"), &more));
  EXPECT_EQ(more.size(), 2u);
}

}  // namespace
}  // namespace vantu
