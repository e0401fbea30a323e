/*
 * Tests CloudResponder and CloudFixture together by driving requests through MakeRequest and
 * Answer and reading the XML or JSON they return. Each test starts from the fixture that SetUp
 * installs with Replace. Command builds a DoCommand request whose command name is enciphered the
 * way a client would send it. List builds a Terminal request and returns its "Item" array. Listed
 * reads the host list back through HostMachine.GetList, so host changes are checked only through
 * the responder's own answers.
 */
#include "cloud_standin/CloudResponder.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include "document/Cipher.h"
#include "document/XmlDocument.h"

namespace vantu {
namespace {

// Returns a null value when the text does not parse, because the parse result is ignored; indexing
// a null value yields null again, so a broken answer shows up as an empty item list rather than a
// crash.
Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

// A host-list entry with a fixed address and port; only the identity and the verify flag vary
// between hosts.
Json::Value Host(const char* identity, const char* flag) {
  Json::Value host;
  host["s_HostIdentity"] = identity;
  host["i_VerifyFlag"] = flag;
  host["s_HostIP"] = "10.0.0.1";
  host["s_HostPort"] = "8136";
  return host;
}

class CloudResponderTest : public ::testing::Test {
 protected:
  // Rows of "rentHouses" come from templates for any login ("*"). Login "42" has explicit
  // "saleHouses" pages instead. Appending at pages[1] leaves pages[0] null, and the list test
  // shows that page index 2 reads pages[1], so page N sits at array index N-1.
  void SetUp() override {
    Json::Value doc;
    doc["companies"]["DEMO-KEY"] = "1001";
    doc["hosts"].append(Host("VERIFIED", "1"));
    doc["hosts"].append(Host("PENDING", "0"));
    doc["users"]["limin"]["s_PhotoPath"] = "http://img/limin.jpg";
    doc["lockMinutes"] = "15";
    doc["rowTemplates"]["rentHouses"]["s_HouseNO"] = "CZ{login}-{page}-{row}";
    doc["rowTemplates"]["rentHouses"]["s_EntrustNO"] = "WT{n}";
    doc["lists"]["*"]["rentHouses"]["pages"] = 7;
    doc["lists"]["*"]["rentHouses"]["rowsPerPage"] = 2;
    doc["lists"]["42"]["saleHouses"]["pages"][1].append(Host("x", "y"));
    // ASSERT inside SetUp stops the test if the fixture rejects this document.
    ASSERT_TRUE(fixture_.Replace(doc));
  }

  // The name is enciphered under the key the fixture uses until "commandKey" is merged, as
  // CommandNamesDecipherUnderTheFixtureKey shows; `fields` is placed inside the Input element as
  // it stands, without escaping.
  std::string Command(const std::string& name, const std::string& fields) {
    return responder_.Answer(responder_.MakeRequest("DoCommand", DesEncryptToHex(name, "QUBRATEW"),
                                                    "<DOC><Input>" + fields + "</Input></DOC>"));
  }

  // The login and page go into the input unescaped; a missing "Item" member comes back as null,
  // whose size is 0.
  Json::Value List(const char* operation, const std::string& login, int page) {
    const std::string input = "<DOC><Input><i_Company>1001</i_Company><i_LoginID>" + login +
                              "</i_LoginID><PageIndex>" + std::to_string(page) + "</PageIndex></Input></DOC>";
    return ParseJson(responder_.Answer(responder_.MakeRequest(operation, "", input)))["DOC"]["Output"]["Item"];
  }

  // The host-list entry of `identity` as HostMachine.GetList shows it; null when absent.
  Json::Value Listed(const std::string& identity) {
    // Each call sends a fresh HostMachine.GetList, so every Listed call sees the host list as it
    // is after the preceding commands.
    for (const Json::Value& item : XmlItemsToJson(Command("HostMachine.GetList", "<CompanyID>1001</CompanyID>"))) {
      if (item["s_HostIdentity"].asString() == identity) return item;
    }
    return Json::Value();
  }

  CloudFixture fixture_;
  CloudResponder responder_{&fixture_};
};

// Each case names the command, its input fields, the result element to read and the text expected
// there; an element that is absent reads as "", which is how the missing ID and photo cases pass.
TEST_F(CloudResponderTest, CommandsAnswerFromTheFixture) {
  const struct {
    const char* command;
    const char* fields;
    const char* element;
    const char* expected;
  } cases[] = {
      {"Company.GetCompanyIdByKey", "<s_CompanyKey>DEMO-KEY</s_CompanyKey>", "ID", "1001"},
      {"Company.GetCompanyIdByKey", "<s_CompanyKey>OTHER</s_CompanyKey>", "ID", ""},
      {"Company.GetCompanyIdByKey", "<s_CompanyKey>OTHER</s_CompanyKey>", "Error", "企业密钥无效"},
      {"HostMachine.CheckExists", "<i_Company>1001</i_Company><s_HostIdentity>VERIFIED</s_HostIdentity>", "SUCC", "1"},
      {"HostMachine.CheckExists", "<i_Company>1001</i_Company><s_HostIdentity>PENDING</s_HostIdentity>", "Error", "主机未审核"},
      {"HostMachine.CheckExists", "<i_Company>1001</i_Company><s_HostIdentity>NOBODY</s_HostIdentity>", "Error", "主机未注册"},
      {"HostMachine.CheckExists", "<i_Company>7</i_Company><s_HostIdentity>VERIFIED</s_HostIdentity>", "Error", "企业不存在"},
      {"HostMachine.Edit", "<i_Company>1001</i_Company><s_HostIdentity>NOBODY</s_HostIdentity>", "Error", "主机未注册"},
      {"User.GetPhoto", "<iCompany>1001</iCompany><sUserName>limin</sUserName>", "s_PhotoPath", "http://img/limin.jpg"},
      {"User.GetPhoto", "<iCompany>1001</iCompany><sUserName>nobody</sUserName>", "s_PhotoPath", ""},
      {"Letter.GetPWDWrite", "<iCompany>1001</iCompany><sUserName>limin</sUserName>", "SUCC", "1"},
      {"Letter.GetPWDWrite", "<iCompany>1001</iCompany><sUserName>nobody</sUserName>", "SUCC", "0"},
      {"TimeConfig.GetTimeConfig", "<CompanyID>1001</CompanyID>", "i_LockSysMin", "15"},
      {"Payroll.Run", "", "Error", "未知命令"},
  };
  // SCOPED_TRACE tags a failure with the command and fields, since all cases share one EXPECT.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.fields);
    EXPECT_EQ(GetXmlValue(Command(c.command, c.fields), c.element), c.expected);
  }
}

// The steps depend on their order: Edit and Add change the fixture's host list, and the later
// Listed calls read those changes back.
TEST_F(CloudResponderTest, HostCommandsKeepTheHostList) {
  // Edit moves a known host.
  EXPECT_TRUE(IsResultSuccess(Command("HostMachine.Edit",
      "<i_Company>1001</i_Company><s_HostIdentity>VERIFIED</s_HostIdentity>"
      "<s_HostIP>192.168.3.4,10.1.1.1</s_HostIP><s_HostPort>9000</s_HostPort>")));
  EXPECT_EQ(Listed("VERIFIED")["s_HostIP"].asString(), "192.168.3.4,10.1.1.1");
  EXPECT_EQ(Listed("VERIFIED")["s_HostPort"].asString(), "9000");

  // Add files an application that waits for approval.
  EXPECT_TRUE(IsResultSuccess(Command("HostMachine.Add",
      "<i_Company>1001</i_Company><s_HostIdentity>NEWHOST</s_HostIdentity><s_ApplyPerson>李明</s_ApplyPerson>"
      "<s_Dept>建国路店</s_Dept><s_HostIP>10.0.0.9</s_HostIP><s_HostPort>8136</s_HostPort>")));
  EXPECT_EQ(Listed("NEWHOST")["i_VerifyFlag"].asString(), "0");
  EXPECT_EQ(Listed("NEWHOST")["s_ApplyPerson"].asString(), "李明");
  // No i_Company is sent here, and NEWHOST is still awaiting approval, so the check must fail.
  EXPECT_FALSE(IsResultSuccess(Command("HostMachine.CheckExists", "<s_HostIdentity>NEWHOST</s_HostIdentity>")));

  // With automatic registration any identity is accepted and listed as verified.
  Json::Value merge;
  // Merge leaves the hosts that are already listed in place and only adds the flag.
  merge["autoRegisterHosts"] = true;
  ASSERT_TRUE(fixture_.Merge(merge));
  // DEMOHOST was never added; with automatic registration CheckExists accepts it and lists it as
  // verified.
  EXPECT_TRUE(IsResultSuccess(Command("HostMachine.CheckExists", "<s_HostIdentity>DEMOHOST</s_HostIdentity>")));
  EXPECT_EQ(Listed("DEMOHOST")["i_VerifyFlag"].asString(), "1");
}

TEST_F(CloudResponderTest, ListPagesComeFromTemplatesOrFromExplicitPages) {
  // With 2 rows per page, row 2 of page 7 gives "CZ77-7-2" from {login}-{page}-{row}, and {n}
  // counts rows across pages: (7-1)*2+2 = 14, hence "WT14".
  const Json::Value page7 = List("Terminal_GetRentHouseListByXY", "77", 7);
  ASSERT_EQ(page7.size(), 2u);
  EXPECT_EQ(page7[1]["s_HouseNO"].asString(), "CZ77-7-2");
  EXPECT_EQ(page7[1]["s_EntrustNO"].asString(), "WT14");
  // Page 8 lies past the 7 pages in the fixture and page 0 comes before the first, so both are
  // empty.
  EXPECT_EQ(List("Terminal_GetRentHouseListByXY", "77", 8).size(), 0u);
  EXPECT_EQ(List("Terminal_GetRentHouseListByXY", "77", 0).size(), 0u);

  // Login 42 has its own lists: page 2 of sale houses, nothing else.
  EXPECT_EQ(List("Terminal_GetSaleHouseListByXY", "42", 2)[0]["s_HostIdentity"].asString(), "x");
  EXPECT_EQ(List("Terminal_GetSaleHouseListByXY", "42", 1).size(), 0u);
  // Login 42's own lists replace the "*" lists entirely, so rent houses come back empty for that
  // login.
  EXPECT_EQ(List("Terminal_GetRentHouseListByXY", "42", 1).size(), 0u);
}

TEST_F(CloudResponderTest, RulesMatchOnRequestKeysAndCanRunOut) {
  Json::Value rules(Json::arrayValue);
  Json::Value rule;
  rule["operation"] = "Terminal_GetSaleCustomerList";
  rule["page"] = 4;
  rule["action"] = "drop";
  rule["times"] = 2;
  rules.append(rule);
  Json::Value slow;
  slow["command"] = "CommonConfig.GetList";
  slow["itemCode"] = "HouseUsage";
  slow["action"] = "error";
  slow["delayMs"] = 250;
  rules.append(slow);
  ASSERT_TRUE(fixture_.AddRules(rules));

  // RequestKeys are ordered as operation, command, itemCode, login and page, the same keys KeysOf
  // takes from a request.
  CloudFixture::RequestKeys page4{"Terminal_GetSaleCustomerList", "", "", "42", "4"};
  CloudFixture::RequestKeys page3{"Terminal_GetSaleCustomerList", "", "", "42", "3"};
  // Page 3 matches no rule, so it gets the default "answer" and uses none of the rule's two
  // "times".
  EXPECT_EQ(fixture_.TakeBehaviour(page3).action, "answer");
  EXPECT_EQ(fixture_.TakeBehaviour(page4).action, "drop");
  EXPECT_EQ(fixture_.TakeBehaviour(page4).action, "drop");
  EXPECT_EQ(fixture_.TakeBehaviour(page4).action, "answer");  // used up

  // The second rule matches on command and itemCode, so the same command with another ItemCode
  // falls through to "answer".
  CloudFixture::RequestKeys usage{"DoCommand", "CommonConfig.GetList", "HouseUsage", "", ""};
  CloudFixture::RequestKeys support{"DoCommand", "CommonConfig.GetList", "HouseSupport", "", ""};
  EXPECT_EQ(fixture_.TakeBehaviour(usage).delayMs, 250);
  EXPECT_EQ(fixture_.TakeBehaviour(usage).action, "error");  // no "times": for ever
  EXPECT_EQ(fixture_.TakeBehaviour(support).action, "answer");
}

TEST_F(CloudResponderTest, CommandNamesDecipherUnderTheFixtureKey) {
  Json::Value merge;
  merge["commandKey"] = "OTHERKEY";
  ASSERT_TRUE(fixture_.Merge(merge));
  EXPECT_EQ(responder_.MakeRequest("DoCommand", DesEncryptToHex("HostMachine.Edit", "OTHERKEY"), "").command,
            "HostMachine.Edit");
  EXPECT_NE(responder_.MakeRequest("DoCommand", DesEncryptToHex("HostMachine.Edit", "QUBRATEW"), "").command,
            "HostMachine.Edit");
}

// Each rejected change must leave the fixture exactly as SetUp made it; the final command checks
// this through a value from SetUp.
TEST_F(CloudResponderTest, FixtureChangesAreRejectedUnlessObjectsOrArrays) {
  EXPECT_FALSE(fixture_.Replace(Json::Value(Json::arrayValue)));
  EXPECT_FALSE(fixture_.Merge(Json::Value("text")));
  EXPECT_FALSE(fixture_.AddRules(Json::Value(Json::objectValue)));
  EXPECT_EQ(GetXmlValue(Command("TimeConfig.GetTimeConfig", ""), "i_LockSysMin"), "15");  // unchanged
}

}  // namespace
}  // namespace vantu
