#pragma once

#include <json/value.h>

#include <string>

namespace vantu {

// JSON text for the runner's output lines, with keys in the order they are
// added (the order the lines are documented in) and UTF-8 written as is.
std::string JsonQuote(const std::string& utf8);
// One line of compact JSON for `value` (objects keep jsoncpp's key order).
std::string JsonCompact(const Json::Value& value);

class JsonLine {
 public:
  JsonLine& Raw(const std::string& key, const std::string& json);
  JsonLine& Text(const std::string& key, const std::string& utf8) { return Raw(key, JsonQuote(utf8)); }
  JsonLine& Value(const std::string& key, const Json::Value& value) { return Raw(key, JsonCompact(value)); }
  std::string str() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

}  // namespace vantu
