/*
 * Sends cloud commands and list operations through a WebServiceClient, each input built from the
 * data process unit's template for the name with the caller's fields filled in; only commands
 * carry their name enciphered.
 */
#include "cloud/CloudCommand.h"

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "document/Cipher.h"
#include "document/XmlDocument.h"

namespace vantu {
namespace {

std::string BuildInput(DataProc& dataProc, const std::string& name, const CommandFieldMap& fields) {
  return FillXmlFields(dataProc.BuildCommandInput(name), fields);
}

}  // namespace

std::string CallCloudCommand(DataProc& dataProc, WebServiceClient& client, const std::string& name,
                             const CommandFieldMap& fields) {
  const std::string cipher = DesEncryptToHex(name, CommandKey());
  const std::string input = BuildInput(dataProc, name, fields);
  return client.DoCommand(cipher, input);
}

std::string CallListOperation(DataProc& dataProc, WebServiceClient& client, ListOperation operation,
                              const CommandFieldMap& fields) {
  // An operation without input sends an empty string, so its template is never built and `fields`
  // is ignored.
  if (!TakesInput(operation)) return client.CallList(operation, std::string());
  return client.CallList(operation, BuildInput(dataProc, ListOperationName(operation), fields));
}

}  // namespace vantu
