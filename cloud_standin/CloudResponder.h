#pragma once

#include <string>

#include <json/value.h>

#include "cloud_standin/CloudFixture.h"

namespace vantu {

// One request as the stand-in cloud saw it.
struct CloudRequest {
  std::string operation;      // "DoCommand" or a Terminal operation name
  std::string commandCipher;  // "sCommandName" as sent (DoCommand only)
  std::string command;        // its deciphered name ("" when it does not decipher)
  std::string input;          // "sInput" as sent
};

// The stand-in cloud's answers, computed from the fixture: XML result
// documents for DoCommand (read by element name: "SUCC", "Error", "ID",
// "i_LockSysMin", "s_PhotoPath", "Item" lists) and JSON documents
// {"DOC":{"Output":{"Item":[...]}}} for the Terminal operations. Host
// commands update the fixture's host list. Texts are UTF-8.
//
// Thread rules: any thread; state lives in the fixture.
class CloudResponder {
 public:
  explicit CloudResponder(CloudFixture* fixture);  // not owned

  // A request with its command name deciphered under the fixture's key.
  CloudRequest MakeRequest(const std::string& operation, const std::string& commandCipher,
                           const std::string& input) const;
  // The rule keys of a request: operation, command and the input fields
  // "ItemCode", "i_LoginID" and "PageIndex".
  static CloudFixture::RequestKeys KeysOf(const CloudRequest& request);

  // The answer of a well-behaved cloud.
  std::string Answer(const CloudRequest& request);
  // A rejection carrying `message`: an XML result with SUCC 0 and "Error"
  // for DoCommand, a JSON document with "Error" and no items otherwise.
  static std::string ErrorAnswer(const CloudRequest& request, const std::string& message);

 private:
  std::string AnswerCommand(const CloudRequest& request, Json::Value& doc);
  std::string AnswerList(const CloudRequest& request, Json::Value& doc);

  CloudFixture* const fixture_;
};

// Helpers shared with the server and its tests.
std::string XmlEscape(const std::string& text);
std::string XmlResult(const std::string& outputBody);  // <?xml ...?><DOC><Output>body</Output></DOC>
std::string CompactJson(const Json::Value& value);     // one line, UTF-8 unescaped

}  // namespace vantu
