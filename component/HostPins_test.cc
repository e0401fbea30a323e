#include "component/HostPins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "testing/TestFolder.h"

namespace vantu {
namespace {

const char kHostKey[] = "1111111111111111111111111111111111111111111111111111111111111111";
const char kOtherKey[] = "2222222222222222222222222222222222222222222222222222222222222222";

class HostPinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((folder_.path() + "/program").c_str(), 0700);
    ::mkdir((folder_.path() + "/program/config").c_str(), 0700);
    ::mkdir((folder_.path() + "/user").c_str(), 0700);
    // Without config.cfg no setting is read at all.
    std::ofstream(folder_.path() + "/program/config/config.cfg") << "{}\n";
    dataProc_ = std::make_unique<DataProc>(folder_.path() + "/program/", folder_.path() + "/user/");
  }

  TestFolder folder_{"hostpins"};
  std::unique_ptr<DataProc> dataProc_;
};

TEST_F(HostPinsTest, OnlineTheFirstKeyIsPinnedAndNeverReplacedUntilThePinIsRemoved) {
  HostPins pins(*dataProc_);
  const HostRecord office{"192.168.1.10", 8136, "OFFICE"};
  std::unique_ptr<HostKeyPolicy> online = pins.OnlinePolicy();
  EXPECT_FALSE(pins.Any());
  EXPECT_TRUE(online->PlainAllowed(office));  // never met over TLS: a host of the first version may serve

  EXPECT_TRUE(online->AcceptKey(office, kHostKey));
  EXPECT_EQ(pins.PinOf("OFFICE"), kHostKey);
  EXPECT_TRUE(online->AcceptKey(office, kHostKey));
  EXPECT_FALSE(online->AcceptKey(office, kOtherKey));
  EXPECT_FALSE(pins.Pin("OFFICE", kOtherKey));
  EXPECT_EQ(pins.PinOf("OFFICE"), kHostKey);
  EXPECT_FALSE(online->PlainAllowed(office));  // no downgrade once pinned

  // Kept in the user's settings: a new session of the component finds it.
  DataProc again(folder_.path() + "/program/", folder_.path() + "/user/");
  EXPECT_EQ(HostPins(again).PinOf("OFFICE"), kHostKey);

  // The user removes the pin: the next key met is pinned.
  dataProc_->SaveUserConfig(std::string(HostPins::kSettingPrefix) + "OFFICE", "");
  EXPECT_FALSE(pins.Any());
  EXPECT_TRUE(online->AcceptKey(office, kOtherKey));
  EXPECT_EQ(pins.PinOf("OFFICE"), kOtherKey);
}

TEST_F(HostPinsTest, OfflineOnlyAPinnedKeyIsAcceptedAndThePlainLinkNever) {
  HostPins pins(*dataProc_);
  ASSERT_TRUE(pins.Pin("OFFICE", kHostKey));
  const HostRecord answered{"192.168.1.77", 8136, "Offline"};
  std::unique_ptr<HostKeyPolicy> offline = pins.OfflinePolicy();
  EXPECT_TRUE(offline->AcceptKey(answered, kHostKey));
  EXPECT_FALSE(offline->AcceptKey(answered, kOtherKey));
  EXPECT_FALSE(offline->AcceptKey(answered, ""));
  EXPECT_FALSE(offline->PlainAllowed(answered));
  EXPECT_EQ(pins.PinOf("Offline"), "");  // nothing is pinned offline
}

}  // namespace
}  // namespace vantu
