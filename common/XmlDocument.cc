#include "common/XmlDocument.h"

#include <tinyxml.h>

namespace vantu {

namespace {

// Parses `xml`; false on a parse error. The encoding comes from the text's
// byte-order mark or declaration.
bool Parse(const std::string& xml, TiXmlDocument* doc) {
  doc->Parse(xml.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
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

std::string FillXmlFields(const std::string& xml, const CommandFieldMap& fields) {
  TiXmlDocument doc;
  if (!Parse(xml, &doc)) return std::string();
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

std::string GetXmlValue(const std::string& xml, const std::string& name) {
  TiXmlDocument doc;
  if (!Parse(xml, &doc)) return std::string();
  return FirstChildText(FindElement(doc.RootElement(), name));
}

std::string GetResultError(const std::string& result) { return GetXmlValue(result, "Error"); }

bool IsResultSuccess(const std::string& result) { return GetXmlValue(result, "SUCC") == "1"; }

Json::Value XmlItemsToJson(const std::string& xml) {
  Json::Value items(Json::arrayValue);
  TiXmlDocument doc;
  if (!Parse(xml, &doc)) return items;
  for (const TiXmlElement* e = FindElement(doc.RootElement(), "Item"); e != nullptr;
       e = e->NextSiblingElement()) {
    Json::Value row;  // null until the first child
    for (const TiXmlNode* child = e->FirstChild(); child != nullptr; child = child->NextSibling()) {
      row[child->Value()] = FirstChildText(child);
    }
    items.append(row);
  }
  return items;
}

}  // namespace vantu
