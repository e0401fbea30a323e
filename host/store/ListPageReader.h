#pragma once

#include <string>

namespace vantu {

class RecordRows;

// Reads a list page, {"DOC":{"Output":{"Item":[{...}, ...]}}}, straight into
// the column texts of its records in one pass over the text, without
// building the parsed document (which costs about ten times the text and
// most of the download's time).
//
// The reader takes only pages it is sure to read exactly as the parsed path
// does (ParseJsonAnswer, the items of "DOC"/"Output"/"Item", at most
// kMaxItemsPerAnswer of them, RecordRows::Append): true then, with `rows`
// holding the same texts that path would have added and that path's result
// being true as well. Members may come in any order, with any whitespace,
// and strings with any escape; a member value is a string, a plain integer
// (no leading zero, no "-0", at most 18 digits), true, false or null.
//
// Anything else makes it give up: false, with `rows` as they were, and the
// caller reads the page the parsed way. That covers every text that does not
// parse or breaks the limits of document/DocumentLimits.h, and also texts
// that may parse but whose reading is not plainly the same: comments, a byte
// order mark, trailing commas or text after the document, other numbers,
// arrays or objects as member values, an item that is not an object, the
// member of a column given twice in one record, "DOC", "Output" or "Item"
// given twice, an "Error" member, a missing "Item" array, raw control
// characters, bytes that are not UTF-8, "\u0000" and unpaired surrogates.
// (A member that no column reads may be given twice: whichever value counts
// makes no text.)
//
// Stateless between calls; safe on any thread with its own `rows`.
bool ReadListPage(const std::string& text, RecordRows* rows);

}  // namespace vantu
