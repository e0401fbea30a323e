#include "host/unit/ServiceStatusFile.h"

#include <json/writer.h>


#include "config/DataProc.h"
#include "document/JsonAnswer.h"

namespace vantu {

namespace {

// The file holds one small object; anything larger is not ours.
constexpr size_t kMaxStatusBytes = 4096;

}  // namespace

bool ReadServiceStatus(const OwnedFolder& dataFolder) {
  std::string text;
  if (!dataFolder.ReadFile(kServiceStatusName, kMaxStatusBytes, &text)) return false;
  // The console user may write anything here, which the root service
  // reads: the parse is held to the document limits (the library throws on
  // a document nested deeper than its own).
  Json::Value root;
  if (!ParseJsonAnswer(text, &root) || !root.isObject()) return false;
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
