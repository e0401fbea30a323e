#pragma once

#include <string>

#include "cloud/ListOperation.h"
#include "document/CommandKey.h"

namespace vantu {

class DataProc;
class WebServiceClient;

// The calling sequence of a cloud command, in one place for every caller:
// the command name enciphered with DesEncryptToHex under CommandKey(), the
// command's template from dataProc.BuildCommandInput(name) (company ID
// already written), the caller's fields written with FillXmlFields, and
// client.DoCommand. The callers hand in the data process unit and the client
// they were given (the process's own, taken where the program or the
// component is put together).
// Returns DoCommand's result: GBK text, "" when the exchange failed. A name
// without a template sends an empty input, as the sequence does.
// Thread rules: any thread; the exchange is serialised by the client.
std::string CallCloudCommand(DataProc& dataProc, WebServiceClient& client, const std::string& name,
                             const CommandFieldMap& fields);

// The same for a list operation: input built from the template named after
// the operation (ListOperationName) and `fields`, sent unciphered; the result
// comes back unconverted (UTF-8). An operation without input
// (kAccessFlags) ignores `fields`.
std::string CallListOperation(DataProc& dataProc, WebServiceClient& client, ListOperation operation,
                              const CommandFieldMap& fields);

}  // namespace vantu
