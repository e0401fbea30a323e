#include "cloud_standin/CloudFixture.h"

#include <fstream>
#include <sstream>

#include <json/reader.h>

#include "document/CommandKey.h"

namespace vantu {
namespace {

// Objects present on both sides merge member by member; anything else, arrays included, replaces
// the old member whole. Merging {"lists":{"2003":…}} keeps lists/2001, but a new rules array
// replaces the old rules.
void DeepMerge(Json::Value& into, const Json::Value& from) {
  for (const std::string& name : from.getMemberNames()) {
    const Json::Value& value = from[name];
    if (value.isObject() && into.isMember(name) && into[name].isObject()) {
      DeepMerge(into[name], value);
    } else {
      into[name] = value;
    }
  }
}

// Rule keys may be written as strings or numbers ("page": 4).
std::string AsText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isIntegral()) return std::to_string(value.asLargestInt());
  if (value.isBool()) return value.asBool() ? "true" : "false";
  // Other kinds, such as doubles, null or arrays, give "", which matches only an empty request
  // key.
  return std::string();
}

}  // namespace

CloudFixture::CloudFixture() : doc_(Json::objectValue) {}

// Fails without touching the held document when the file cannot be opened, does not parse, or is
// not an object; comments in the file are allowed.
bool CloudFixture::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  Json::Value doc;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &doc, &errors)) {
    *error = path + ": " + errors;
    return false;
  }
  if (!Replace(doc)) {
    *error = path + ": not a JSON object";
    return false;
  }
  return true;
}

bool CloudFixture::Replace(const Json::Value& doc) {
  // Non-objects are refused so that doc_ stays an object, which the member lookups elsewhere rely
  // on.
  if (!doc.isObject()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  doc_ = doc;
  return true;
}

bool CloudFixture::Merge(const Json::Value& doc) {
  if (!doc.isObject()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  DeepMerge(doc_, doc);
  return true;
}

// Appends after the rules already held, creating the array when it is absent or not an array;
// earlier rules keep precedence in TakeBehaviour.
bool CloudFixture::AddRules(const Json::Value& rules) {
  if (!rules.isArray()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Json::Value& list = doc_["rules"];
  if (!list.isArray()) list = Json::Value(Json::arrayValue);
  for (const Json::Value& rule : rules) list.append(rule);
  return true;
}

// A rule matches when every key it names equals the request's; keys it leaves out match anything,
// so a rule with only "operation" applies to every request of that operation.
bool CloudFixture::RuleMatches(const Json::Value& rule, const RequestKeys& keys) {
  if (!rule.isObject()) return false;
  const std::pair<const char*, const std::string*> fields[] = {
      {"operation", &keys.operation}, {"command", &keys.command}, {"itemCode", &keys.itemCode},
      {"loginId", &keys.loginId},     {"page", &keys.page}};
  for (const auto& field : fields) {
    if (rule.isMember(field.first) && AsText(rule[field.first]) != *field.second) return false;
  }
  return true;
}

CloudFixture::Behaviour CloudFixture::TakeBehaviour(const RequestKeys& keys) {
  Behaviour behaviour;
  std::lock_guard<std::mutex> lock(mutex_);
  Json::Value& rules = doc_["rules"];
  // A request with no matching rule gets a default-constructed Behaviour.
  if (!rules.isArray()) return behaviour;
  for (Json::ArrayIndex i = 0; i < rules.size(); ++i) {
    Json::Value& rule = rules[i];
    if (!RuleMatches(rule, keys)) continue;
    // Missing fields default to the action "answer", an empty message and zero delays, interval
    // and byte count.
    behaviour.action = rule.get("action", "answer").asString();
    behaviour.delayMs = rule.get("delayMs", 0).asLargestInt();
    behaviour.intervalMs = rule.get("intervalMs", 0).asLargestInt();
    behaviour.message = rule.get("message", "").asString();
    behaviour.bytes = rule.get("bytes", 0).asLargestInt();
    // times counts the uses left: 3 becomes 2, while 1 removes the rule on this use, and 0 or
    // below removes it at once as well.
    if (rule.isMember("times")) {
      const long long left = rule["times"].asLargestInt() - 1;
      if (left <= 0) {
        Json::Value removed;
        rules.removeIndex(i, &removed);
      } else {
        rule["times"] = static_cast<Json::Int64>(left);
      }
    }
    return behaviour;
  }
  return behaviour;
}

std::string CloudFixture::CommandKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Json::Value& key = doc_["commandKey"];
  // A missing, non-string or empty commandKey falls back to vantu::CommandKey().
  if (key.isString() && !key.asString().empty()) return key.asString();
  return vantu::CommandKey();
}

bool CloudFixture::AnswerSoap11() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An absent soap11 member reads as false.
  return doc_.get("soap11", false).asBool();
}

// work runs with the mutex held, so it must not call another member of this object, each of which
// takes the same non-recursive mutex.
void CloudFixture::With(const std::function<void(Json::Value& doc)>& work) {
  std::lock_guard<std::mutex> lock(mutex_);
  work(doc_);
}

}  // namespace vantu
