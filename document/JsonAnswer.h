#pragma once

#include <string>

#include <json/value.h>

namespace vantu {

// Parses a JSON document that came from the cloud (a Terminal operation's
// result) into `root`. False, with `root` null, when the text does not parse
// or is over the limits of document/DocumentLimits.h (nesting, nodes); such
// a text never reaches the parser. Comments are allowed and dropped.
// Stateless and safe on any thread; never throws.
bool ParseJsonAnswer(const std::string& text, Json::Value* root);

}  // namespace vantu
