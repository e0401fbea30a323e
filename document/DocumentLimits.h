#pragma once

#include <cstddef>
#include <string>

namespace vantu {

// What one cloud answer may hold before it is turned into records. The cloud
// is an unencrypted and possibly hostile peer: a small answer can describe a
// document whose parsed form costs far more memory than its text (a
// JSON "{}" takes about 160 bytes once parsed, an XML "<Item/>" about 220),
// and the XML and JSON parsers recurse once per nesting level, so a document
// nested a hundred thousand deep ends the process on a stack overflow. Both
// are checked by a cheap byte scan before any parser sees the text; a
// document over a limit counts as a document that does not parse.
//
// The limits sit far above any real command document or list page (a few
// levels deep, a few thousand nodes).

// Deepest nesting of elements (XML) or of arrays and objects (JSON).
constexpr std::size_t kMaxDocumentDepth = 256;
// Most nodes of one document: XML elements and other markup (comments,
// declarations, CDATA sections; end tags not counted), JSON values (counted
// from their brackets and separating commas, an upper bound). 100,000 nodes
// parse into a few tens of MB at most.
constexpr std::size_t kMaxDocumentNodes = 100000;
// Most records taken from one answer's item list; items after these are
// dropped. An answer of many tiny items stays cheap this way once parsed.
constexpr std::size_t kMaxItemsPerAnswer = 10000;

// True when the XML text `xml` nests at most kMaxDocumentDepth elements deep
// and holds at most kMaxDocumentNodes nodes. The scan follows the syntax the
// XML library reads (quoted attribute values, comments, CDATA, declarations)
// and errs on the side of counting more, never fewer; it does not tell a
// well-formed document from a broken one. Linear in the text, no allocation.
bool XmlWithinLimits(const std::string& xml);

// The same for JSON text (strings and comments skipped).
bool JsonWithinLimits(const std::string& json);

}  // namespace vantu
