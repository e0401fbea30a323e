#include "host/unit/ServiceStatusFile.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "config/DataProc.h"

namespace vantu {

namespace {

// The file holds one small object; anything larger is not ours.
constexpr size_t kMaxStatusBytes = 4096;

}  // namespace

bool ReadServiceStatus(const OwnedFolder& dataFolder) {
  std::string text;
  if (!dataFolder.ReadFile(kServiceStatusName, kMaxStatusBytes, &text)) return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr) || !root.isObject()) return false;
  const Json::Value& status = root["status"];
  if (status.isBool()) return status.asBool();
  if (status.isNumeric()) return status.asDouble() != 0;
  return false;
}

bool WriteServiceStatus(const OwnedFolder& dataFolder, bool registered) {
  Json::Value root(Json::objectValue);
  root["status"] = registered;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return dataFolder.ReplaceFile(kServiceStatusName, Json::writeString(builder, root) + "\n", 0600);
}

}  // namespace vantu
