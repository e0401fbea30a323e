#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <json/value.h>

namespace vantu {

// What the stand-in cloud answers from, and how it misbehaves: one JSON
// document (format in cloud_standin/README.md, example cloud_standin/sample-fixture.json)
// that tests and the demo may replace or extend while the server runs.
//
// Thread rules: every method may be called from any thread; one mutex
// guards the document.
class CloudFixture {
 public:
  // What to do with one request (the first matching rule of "rules").
  struct Behaviour {
    std::string action = "answer";  // answer error fault drop garbage truncate huge noresult trickle compressed chunked
    long long delayMs = 0;          // wait before acting
    long long intervalMs = 0;       // "trickle": wait before each byte of the answer
    std::string message;            // text of an "error" answer or a "fault"
    long long bytes = 0;            // size of a "huge" result
  };

  // The facts of a request that rules match on; unset texts match nothing
  // but rules that leave that key out.
  struct RequestKeys {
    std::string operation;  // "DoCommand", "Terminal_GetRentHouseListByXY", ...
    std::string command;    // deciphered command name (DoCommand only)
    std::string itemCode;
    std::string loginId;
    std::string page;
  };

  CloudFixture();

  // Reads the fixture file (JSON, comments allowed). False with a reason
  // when it cannot be read or is not an object; the fixture is then unchanged.
  bool LoadFile(const std::string& path, std::string* error);

  // Replaces the whole document. False when `doc` is not an object.
  bool Replace(const Json::Value& doc);
  // Deep merge: objects are merged member by member, any other value
  // (arrays included) replaces the old one. False when `doc` is not an object.
  bool Merge(const Json::Value& doc);
  // Appends rules to "rules". False when `rules` is not an array.
  bool AddRules(const Json::Value& rules);

  // The first rule matching `keys`; its "times" count, when present, goes
  // down by one and the rule is dropped at 0. The default behaviour
  // ("answer" at once) when no rule matches.
  Behaviour TakeBehaviour(const RequestKeys& keys);

  // The DES key of command names: "commandKey", else CommandKey().
  std::string CommandKey() const;
  // "soap11": answer in SOAP 1.1 envelopes.
  bool AnswerSoap11() const;

  // Runs `work` on the document under the lock (reads and updates alike).
  void With(const std::function<void(Json::Value& doc)>& work);

 private:
  static bool RuleMatches(const Json::Value& rule, const RequestKeys& keys);

  mutable std::mutex mutex_;
  Json::Value doc_;  // guarded by mutex_
};

}  // namespace vantu
