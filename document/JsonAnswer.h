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

// The item list "DOC"/"Output"/"Item" of a parsed list result; null when the
// result has another shape (a page without items).
Json::Value* ListItemsOf(Json::Value& root);
// True when a parsed list result's output holds a non-empty "Error" text:
// the cloud's report of a failed call, not a page without items.
bool ReportsListError(Json::Value& root);
// How many of `items` a reader takes: at most kMaxItemsPerAnswer.
Json::ArrayIndex ItemsTaken(const Json::Value& items);

// Appends the elements of "DOC"/"Output"/"Item" of a JSON list result to
// `records`, at most kMaxItemsPerAnswer of them (the rest are dropped). A
// result whose parts are of another shape adds nothing; a result that does
// not parse (ParseJsonAnswer: limits included), or that reports an error
// (ReportsListError), adds nothing and gives false.
bool AppendJsonItems(const std::string& result, Json::Value* records);

}  // namespace vantu
