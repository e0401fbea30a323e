/*
 * Builds JSON text by hand so that keys keep the order they are added in and UTF-8 passes through
 * unescaped.
 */
#include "runner/JsonText.h"

#include <json/writer.h>

#include <cstdio>
#include <memory>

namespace vantu {

std::string JsonQuote(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

JsonLine& JsonLine::Raw(const std::string& key, const std::string& json) {
  // A size above one means a pair already follows the opening brace, so a comma is needed.
  if (text_.size() > 1) text_ += ",";
  text_ += JsonQuote(key) + ":" + json;
  return *this;
}

}  // namespace vantu
