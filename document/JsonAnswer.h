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

// Appends the elements of "DOC"/"Output"/"Item" of a JSON list result to
// `records`, at most kMaxItemsPerAnswer of them (the rest are dropped). A
// result that does not parse (ParseJsonAnswer: limits included), or whose
// parts are of another shape, adds nothing.
void AppendJsonItems(const std::string& result, Json::Value* records);

}  // namespace vantu
