#pragma once

#include <functional>
#include <string>
#include <vector>

#include "component/nsIVantuHostCallback.h"
#include "runtime/xpcom/SupportsImpl.h"

namespace vantu {

// The runner's own host callback: prints a line for every call and keeps
// the calls, so that a wait can take the first of a name that no earlier
// wait took. Main thread only, as the component calls it.
class HostCallbackRecorder final : public nsIVantuHostCallback {
  VANTU_DECL_REFCOUNTING(HostCallbackRecorder)

 public:
  using Printer = std::function<void(const std::string& line)>;
  explicit HostCallbackRecorder(Printer print) : print_(std::move(print)) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<HostCallbackRecorder, nsIVantuHostCallback, nsIVantuHostCallback>(this, iid, result);
  }
  nsresult OnHostCheckResult(const nsAString& identity) override;
  nsresult OnHostLost(int32_t reason) override;
  nsresult OnOfflineLoginFailed(const nsAString& message) override;
  nsresult OnHostConnected(const nsAString& identity) override;

  // The JSON arguments of the first call named `name` not taken before,
  // marking it taken; false when there is none yet.
  bool Take(const std::string& name, std::string* argsJson);

 private:
  struct Call {
    std::string name;
    std::string argsJson;
    bool taken = false;
  };
  ~HostCallbackRecorder() = default;
  void Record(const std::string& name, const std::string& argsJson);
  void RecordText(const std::string& name, const nsAString& text);

  SingleThreadRefCount refCount_;
  const Printer print_;
  std::vector<Call> calls_;
};

}  // namespace vantu
