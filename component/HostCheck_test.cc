// The host checks' completions on the runtime's main thread, in this
// process: the runtime, the component's state and a scripted host on
// loopback.
#include "component/HostCheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/WebServiceClient.h"
#include "component/ComponentState.h"
#include "component/nsIVantuHostCallback.h"
#include "config/DataProc.h"
#include "runtime/core/Runtime.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "testing/ScriptedHost.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

// The user interface's callback: each call as "<method> <argument>".
class RecordingCallback final : public nsIVantuHostCallback {
  VANTU_DECL_REFCOUNTING(RecordingCallback)

 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<RecordingCallback, nsIVantuHostCallback, nsIVantuHostCallback>(this, iid, result);
  }
  nsresult OnHostCheckResult(const nsAString& identity) override { return Add("OnHostCheckResult", identity); }
  nsresult OnHostLost(int32_t reason) override {
    calls.push_back("OnHostLost " + std::to_string(reason));
    return NS_OK;
  }
  nsresult OnOfflineLoginFailed(const nsAString& message) override { return Add("OnOfflineLoginFailed", message); }
  nsresult OnHostConnected(const nsAString& identity) override { return Add("OnHostConnected", identity); }

  std::vector<std::string> calls;  // main thread only

 private:
  ~RecordingCallback() = default;
  SingleThreadRefCount refCount_;
  nsresult Add(const char* method, const nsAString& text) {
    const std::u16string value = nsString::ValueOf(text);
    calls.push_back(std::string(method) + " " + std::string(value.begin(), value.end()));
    return NS_OK;
  }
};

class HostCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // The user's settings (LastIP and the like) go to this test's folder.
    ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
    DataProc::Destroy();
    ASSERT_TRUE(Runtime::Start(std::string(), nullptr));
    state_ = std::make_shared<ComponentState>(DataProc::Instance(), &cloud_);
    callback_ = ComPtr<RecordingCallback>(new RecordingCallback());
    state_->hostCallback = ComPtr<nsIVantuHostCallback>(callback_.get());
  }
  void TearDown() override {
    state_.reset();
    Runtime::Shutdown();
    DataProc::Destroy();
    ::unsetenv("XDG_DATA_HOME");
  }

  // Runs the main thread's events until `done` holds (at most 20 s).
  static bool RunMainUntil(const std::function<bool()>& done) {
    return Runtime::MainThread()->RunUntil(done, EventThread::Clock::now() + std::chrono::seconds(20));
  }

  TestFolder folder_{"hostcheck"};
  WebServiceClient cloud_{"http://127.0.0.1:9/Service.asmx"};  // never called here
  std::shared_ptr<ComponentState> state_;
  ComPtr<RecordingCallback> callback_;
};

// The check's result reaches the main thread while the heartbeat waits for
// the host's answer there: its completion runs inside that wait, where the
// host client refuses every call, and still hands the account to the host.
TEST_F(HostCheckTest, ACheckEndingDuringTheHeartbeatStillHandsTheAccountOver) {
  // The check's identification is answered; the heartbeat's never is, so
  // that its wait lasts its whole limit.
  std::atomic<bool> answering{true};
  ScriptedHost host([&answering](ScriptedHost& h, ConnId conn, const Packet& packet) {
    if (packet.type != kAuthorizePacket || !answering) return;
    AuthorizePacket welcome(kHostTag);
    h.Answer(conn, welcome, "welcome");
  });
  ComponentState* state = state_.get();
  LoginAccount& account = state->loginAccount;
  account.userName = "clerk";
  account.password = "secret";
  account.loginId = "42";
  account.verify = false;
  const HostRecord office{"127.0.0.1", host.port(), "OFFICE"};
  // The waits are as short as the process's time scale makes them: a busy
  // machine may need a few tries.
  for (int i = 0; i < 20 && state->hostLink->client.CurrentHost().port != host.port(); ++i) {
    state->hostLink->client.ConnectToHost(office);
  }
  ASSERT_EQ(host.port(), state->hostLink->client.CurrentHost().port);
  answering = false;

  // The check's worker hands its result over (a thread that is not a runtime
  // thread: there is no worker to shut down afterwards) ...
  std::thread([&] { DeliverHostCheckResult(state_, office); }).join();
  // ... and before the main thread takes it, the heartbeat is due.
  OnHostHeartbeat(state->hostCheckTimer.get(), state);

  ASSERT_TRUE(RunMainUntil([&] { return callback_->calls.size() >= 3; }));
  EXPECT_TRUE(host.journal().WaitCount("Account clerk secret 42 0", 1));
  // The completion ran whole, after the heartbeat.
  const std::vector<std::string> expected = {"OnHostLost 0", "OnHostCheckResult OFFICE", "OnHostConnected OFFICE"};
  EXPECT_EQ(expected, callback_->calls);
  EXPECT_EQ("127.0.0.1", DataProc::Instance()->GetSetting("LastIP"));
}

}  // namespace
}  // namespace vantu
