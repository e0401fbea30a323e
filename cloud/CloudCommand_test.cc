/*
 * Runs CallCloudCommand and CallListOperation against a CloudProcess started for each test from a
 * JSON fixture, then checks both the returned text and the cloud's journal entry of what was sent.
 * The fixture registers company 1001, one verified host ABCDEF and one page of sale houses for
 * login 42. Each test builds its DataProc over the installed files and a fresh temporary user
 * folder.
 */
#include "cloud/CloudCommand.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "document/XmlDocument.h"
#include "text/CodePage.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

// The installed command file and company file drive the sequence.
const char kInstallFolder[] = VANTU_SOURCE_DIR "/install/";

class CloudCommandTest : public ::testing::Test {
 protected:
  // The final 0 keeps a value already set in the environment, so an outer setting wins.
  static void SetUpTestSuite() {
    // Cloud time-outs of a few seconds instead of a minute; read once per process.
    setenv("VANTU_TIME_SCALE", "0.02", 0);
  }

  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char folder[] = "/tmp/vantu-cloudcommand-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    userFolder_ = std::string(folder) + "/";

    Json::Value fixture;
    fixture["companies"]["DEMO-KEY"] = "1001";
    Json::Value host;
    host["s_HostIdentity"] = "ABCDEF";
    host["i_VerifyFlag"] = "1";
    fixture["hosts"].append(host);
    Json::Value row;
    row["s_HouseNO"] = "CS-7";
    // Only this one row exists, at page index 2 of login 42's sale houses; the list test's request
    // with PageIndex 3 gets it back.
    fixture["lists"]["42"]["saleHouses"]["pages"][2].append(row);
    std::string error;
    ASSERT_TRUE(cloud_.Start(fixture, &error)) << error;
  }

  // rmdir removes only an empty folder, so anything a test left in it stays behind.
  void TearDown() override { ::rmdir(userFolder_.c_str()); }

  std::string userFolder_;
  CloudProcess cloud_;
};

TEST_F(CloudCommandTest, CommandGoesOutCipheredWithTemplateCompanyAndFields) {
  DataProc data(kInstallFolder, userFolder_);
  data.SetCompanyId("1001");
  WebServiceClient client(cloud_.Endpoint());

  const std::string result = CallCloudCommand(data, client, "HostMachine.CheckExists", {{"s_HostIdentity", "ABCDEF"}});
  EXPECT_TRUE(IsResultSuccess(result)) << result;
  const Json::Value entry = cloud_.Journal().back();
  EXPECT_EQ(entry["command"].asString(), "HostMachine.CheckExists");
  // i_Company is not among the fields passed in; it comes from SetCompanyId through the template.
  EXPECT_EQ(GetXmlValue(entry["input"].asString(), "i_Company"), "1001");
  EXPECT_EQ(GetXmlValue(entry["input"].asString(), "s_HostIdentity"), "ABCDEF");

  // A host unknown to the cloud: its "Error" comes back (in GBK).
  const std::string rejected = CallCloudCommand(data, client, "HostMachine.CheckExists", {{"s_HostIdentity", "FEDCBA"}});
  EXPECT_FALSE(IsResultSuccess(rejected));
  // The GBK result is converted before its Error text is compared with the UTF-8 literal.
  EXPECT_EQ(GetResultError(ConvertCodePage("UTF-8", "GBK", rejected)), "主机未注册");
}

TEST_F(CloudCommandTest, ListOperationGoesOutWithItsTemplateAndFields) {
  DataProc data(kInstallFolder, userFolder_);
  data.SetCompanyId("1001");
  WebServiceClient client(cloud_.Endpoint());

  const CommandFieldMap fields = {{"i_Company", "1001"}, {"i_LoginID", "42"}, {"PageIndex", "3"}};
  // A list result comes back unconverted as UTF-8 JSON and is compared as the exact string.
  EXPECT_EQ(CallListOperation(data, client, ListOperation::kSaleHouses, fields),
            "{\"DOC\":{\"Output\":{\"Item\":[{\"s_HouseNO\":\"CS-7\"}]}}}");
  const Json::Value entry = cloud_.Journal().back();
  EXPECT_EQ(entry["operation"].asString(), "Terminal_GetSaleHouseListByXY");
  EXPECT_EQ(GetXmlValue(entry["input"].asString(), "PageIndex"), "3");
}

}  // namespace
}  // namespace vantu
