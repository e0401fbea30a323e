/*
 * Records each host callback as a name plus a JSON argument array, printing one line per call, and
 * lets waits claim the recorded calls in order. Each callback only builds its arguments and
 * returns NS_OK.
 */
#include "runner/HostCallbackRecorder.h"

#include "text/CodePage.h"
#include "runner/JsonText.h"

namespace vantu {

nsresult HostCallbackRecorder::OnHostCheckResult(const nsAString& identity) {
  RecordText("onHostCheckResult", identity);
  return NS_OK;
}

nsresult HostCallbackRecorder::OnHostLost(int32_t reason) {
  Record("onHostLost", "[" + std::to_string(reason) + "]");
  return NS_OK;
}

nsresult HostCallbackRecorder::OnOfflineLoginFailed(const nsAString& message) {
  RecordText("onOfflineLoginFailed", message);
  return NS_OK;
}

nsresult HostCallbackRecorder::OnHostConnected(const nsAString& identity) {
  RecordText("onHostConnected", identity);
  return NS_OK;
}

void HostCallbackRecorder::RecordText(const std::string& name, const nsAString& text) {
  // The text is turned into UTF-8 (invalid UTF-16 replaced), quoted as a JSON string and wrapped
  // in a one-element array.
  Record(name, "[" + JsonQuote(Utf16ToUtf8ReplacingInvalid(nsString::ValueOf(text))) + "]");
}

void HostCallbackRecorder::Record(const std::string& name, const std::string& argsJson) {
  // A call is kept untaken, so a later Take can claim it even though its line is printed now.
  calls_.push_back(Call{name, argsJson, false});
  print_(JsonLine().Text("callback", name).Raw("args", argsJson).str());
}

bool HostCallbackRecorder::Take(const std::string& name, std::string* argsJson) {
  // Scans from the oldest call, so repeated waits on one name receive that name's calls in the
  // order they arrived.
  for (Call& call : calls_) {
    if (!call.taken && call.name == name) {
      call.taken = true;
      *argsJson = call.argsJson;
      return true;
    }
  }
  return false;
}

}  // namespace vantu
