#include "document/XmlDocument.h"

#include <tinyxml.h>

#include "document/DocumentLimits.h"

namespace vantu {

namespace {

// Parses `xml`; false on a parse error. Cloud results reach here converted
// to GBK while still declaring "utf-8", so the text is read byte by byte:
// every byte that XML's syntax uses is ASCII, and neither UTF-8 nor GBK puts
// an ASCII byte inside a multi-byte character, so both come through intact.
// Only a UTF-8 byte-order mark makes the text UTF-8 for certain. Read byte
// by byte, the library would cut a character reference beyond 0xFF to its
// low byte: those are turned into the document's encoding first.
// The library recurses once per nesting level and spends a few hundred bytes
// per node, so a document over the limits of document/DocumentLimits.h never
// reaches it: every parse of this file goes through here.
bool Parse(const std::string& xml, XmlTextEncoding encoding, TiXmlDocument* doc) {
  if (!XmlWithinLimits(xml)) return false;
  static const char kUtf8Bom[] = "\xEF\xBB\xBF";
  bool bom = xml.compare(0, 3, kUtf8Bom) == 0;
  const std::string decoded = DecodeWideReferences(xml, bom ? XmlTextEncoding::kUtf8 : encoding);
  doc->Parse(decoded.c_str(), nullptr, bom ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY);
  return !doc->Error();
}

// The element after `e` in document order: its first child element, else the
// next sibling element of `e` or of its nearest ancestor that has one.
const TiXmlElement* NextInDocumentOrder(const TiXmlElement* e) {
  if (const TiXmlElement* child = e->FirstChildElement()) return child;
  for (const TiXmlNode* n = e; n != nullptr && n->ToElement() != nullptr; n = n->Parent()) {
    if (const TiXmlElement* sibling = n->NextSiblingElement()) return sibling;
  }
  return nullptr;
}

}  // namespace

const TiXmlElement* FindElement(const TiXmlElement* start, const std::string& name) {
  for (const TiXmlElement* e = start; e != nullptr; e = NextInDocumentOrder(e)) {
    if (name == e->Value()) return e;
  }
  return nullptr;
}

std::string FirstChildText(const TiXmlNode* node) {
  const TiXmlNode* first = node != nullptr ? node->FirstChild() : nullptr;
  if (first == nullptr || first->ToText() == nullptr) return std::string();
  return first->Value();
}

std::string FillXmlFields(const std::string& xml, const CommandFieldMap& fields, XmlTextEncoding encoding) {
  TiXmlDocument doc;
  if (!Parse(xml, encoding, &doc)) return std::string();
  for (const auto& field : fields) {
    TiXmlElement* e = const_cast<TiXmlElement*>(FindElement(doc.RootElement(), field.first));
    if (e == nullptr) continue;
    if (TiXmlNode* placeholder = e->FirstChild()) e->RemoveChild(placeholder);
    e->LinkEndChild(new TiXmlText(field.second));
  }
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return printer.Str();
}

std::string GetXmlValue(const std::string& xml, const std::string& name, XmlTextEncoding encoding) {
  TiXmlDocument doc;
  if (!Parse(xml, encoding, &doc)) return std::string();
  return FirstChildText(FindElement(doc.RootElement(), name));
}

std::string GetResultError(const std::string& result) { return GetXmlValue(result, "Error"); }

bool IsResultSuccess(const std::string& result) { return GetXmlValue(result, "SUCC") == "1"; }

Json::Value XmlItemsToJson(const std::string& xml, XmlTextEncoding encoding) {
  Json::Value items;
  ReadXmlItems(xml, &items, encoding);
  return items;
}

bool ReadXmlItems(const std::string& xml, Json::Value* out, XmlTextEncoding encoding) {
  Json::Value& items = *out;
  items = Json::Value(Json::arrayValue);
  TiXmlDocument doc;
  if (!Parse(xml, encoding, &doc)) return false;
  for (const TiXmlElement* e = FindElement(doc.RootElement(), "Item");
       e != nullptr && items.size() < kMaxItemsPerAnswer; e = e->NextSiblingElement()) {
    Json::Value row;  // null until the first child
    for (const TiXmlNode* child = e->FirstChild(); child != nullptr; child = child->NextSibling()) {
      row[child->Value()] = FirstChildText(child);
    }
    items.append(row);
  }
  return true;
}

}  // namespace vantu
