#pragma once

#include <string>

#include <json/value.h>

#include "document/CommandKey.h"
#include "document/DocumentLimits.h"
#include "document/XmlReferences.h"

class TiXmlElement;
class TiXmlNode;

namespace vantu {

// Document functions for cloud command inputs and results. All are stateless
// and safe on any thread. Elements are found by name with a pre-order,
// depth-first walk from the root element (FindElement).
//
// A document nested deeper than kMaxDocumentDepth or holding more than
// kMaxDocumentNodes nodes (document/DocumentLimits.h) counts as a document
// that does not parse, in every function here: it never reaches the parser.
//
// `encoding` is what the document's bytes are (a UTF-8 byte-order mark makes
// them UTF-8 whatever it says): GBK for the cloud's command results, which
// arrive converted. Character references to characters beyond ASCII come out
// in that encoding (DecodeWideReferences), as the document's own text does.

// Fills a template: for each (name, value) in map order, the first element of
// that name loses its first child node and gets a text node with the value.
// Returns the document as the XML library's default printer writes it
// (declaration first, four-space indentation, "\n"), or "" when it does not parse.
std::string FillXmlFields(const std::string& xml, const CommandFieldMap& fields,
                          XmlTextEncoding encoding = XmlTextEncoding::kGbk);

// The text of the first child of the first element named `name`, or "" when
// the document does not parse, there is no such element or its first child
// is not text.
std::string GetXmlValue(const std::string& xml, const std::string& name,
                        XmlTextEncoding encoding = XmlTextEncoding::kGbk);

std::string GetResultError(const std::string& result);  // value of "Error"
bool IsResultSuccess(const std::string& result);        // "SUCC" == "1"

// One JSON entry per element from the first "Item" on through its following
// siblings: an object of child name -> first-child text, or null when the
// element has no children. At most kMaxItemsPerAnswer entries: the items
// after them are dropped. A document that does not parse gives [].
Json::Value XmlItemsToJson(const std::string& xml, XmlTextEncoding encoding = XmlTextEncoding::kGbk);
// The same, telling a document that does not parse (false, `items` = [])
// from one without items (true, `items` = []).
bool ReadXmlItems(const std::string& xml, Json::Value* items, XmlTextEncoding encoding = XmlTextEncoding::kGbk);

// The element search by name, starting at `start` and walking its subtree,
// then its following siblings and those of its ancestors. Null when absent.
const TiXmlElement* FindElement(const TiXmlElement* start, const std::string& name);
// The text of the node's first child when that child is a text node, else "".
std::string FirstChildText(const TiXmlNode* node);

}  // namespace vantu
