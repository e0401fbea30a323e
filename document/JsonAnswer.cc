#include "document/JsonAnswer.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <json/reader.h>

#include "document/DocumentLimits.h"

namespace vantu {

bool ParseJsonAnswer(const std::string& text, Json::Value* root) {
  *root = Json::Value();
  if (!JsonWithinLimits(text)) return false;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  // The library's own guard, behind the scan: it counts the root as one
  // level more than the scan does, and throws when over.
  builder["stackLimit"] = static_cast<Json::UInt>(kMaxDocumentDepth + 1);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    if (reader->parse(text.data(), text.data() + text.size(), root, nullptr)) return true;
  } catch (const std::exception&) {
    // over the library's stack limit: the text does not parse
  }
  *root = Json::Value();
  return false;
}

Json::Value* ListItemsOf(Json::Value& root) {
  if (!root.isObject()) return nullptr;
  Json::Value& doc = root["DOC"];
  if (!doc.isObject()) return nullptr;
  Json::Value& output = doc["Output"];
  if (!output.isObject()) return nullptr;
  Json::Value& items = output["Item"];
  return items.isArray() ? &items : nullptr;
}

bool ReportsListError(Json::Value& root) {
  if (!root.isObject() || !root["DOC"].isObject() || !root["DOC"]["Output"].isObject()) return false;
  const Json::Value& error = root["DOC"]["Output"]["Error"];
  return error.isString() && !error.asString().empty();
}

Json::ArrayIndex ItemsTaken(const Json::Value& items) {
  return std::min<Json::ArrayIndex>(items.size(), kMaxItemsPerAnswer);
}

bool AppendJsonItems(const std::string& result, Json::Value* records) {
  Json::Value root;
  if (!ParseJsonAnswer(result, &root) || ReportsListError(root)) return false;
  Json::Value* items = ListItemsOf(root);
  if (items == nullptr) return true;
  // Moved, not copied: the parsed answer is dropped right after.
  const Json::ArrayIndex taken = ItemsTaken(*items);
  for (Json::ArrayIndex i = 0; i < taken; ++i) records->append(std::move((*items)[i]));
  return true;
}

}  // namespace vantu
