#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vantu {

class RecordRows;

// Reads the cloud's list pages, {"DOC":{"Output":{"Item":[{...}, ...]}}},
// into the column texts of their records (RecordRows), as the offline
// download takes them in.
//
// What a page means is what the parsed reading makes of it (ReadParsed:
// document/JsonAnswer.h's ParseJsonAnswer, the items of "DOC"/"Output"/"Item",
// at most kMaxItemsPerAnswer of them, each added by RecordRows::Append). Most
// pages are read without building the parsed document (which costs about ten
// times the text) by simdjson's on-demand reader (ReadDirect), which takes
// only pages whose reading is plainly the same: members in any order, any
// whitespace, strings with any escape, and as member values strings, plain
// integers (no leading zero, no "-0", at most 18 digits), true, false and
// null. It declines everything else, and the parsed reading decides: texts
// that do not parse or break the limits of document/DocumentLimits.h, and
// also comments, a byte order mark, other numbers, arrays or objects as
// member values, an item that is not an object, the member of a column given
// twice in one record, "DOC", "Output" or "Item" given twice or of another
// type, an "Error" member, a missing "Item" array, bytes that are not UTF-8,
// "\u0000" and unpaired surrogates.
//
// One reader per thread; it keeps its buffers (about the size of the largest
// page read) from one page to the next.
class ListPageReader {
 public:
  // A page whose string has this much room after its text (its capacity)
  // is read where it is; any other page is copied first.
  static constexpr size_t kRoomAfterPage = 64;

  ListPageReader();
  ~ListPageReader();

  ListPageReader(const ListPageReader&) = delete;
  ListPageReader& operator=(const ListPageReader&) = delete;

  // Appends the records of `page` to `rows`. False, with `rows` as they
  // were, when the page does not parse or reports an error ("Error" in
  // "Output", not empty); a page of another shape adds nothing and is true.
  bool Read(const std::string& page, RecordRows* rows);

  // The two readings Read chooses between, for the tests that hold them to
  // each other. ReadDirect is false, with `rows` as they were, when it
  // declines the page.
  bool ReadDirect(const std::string& page, RecordRows* rows);
  static bool ReadParsed(const std::string& page, RecordRows* rows);

 private:
  class Direct;
  std::unique_ptr<Direct> direct_;
};

}  // namespace vantu
