/*
 * Tests CloudMethods against a cloud program that each test starts with the JSON of Fixture().
 * Each test calls a method, then reads the cloud's journal to check which command arrived and what
 * its input document held. Where a test needs a refusal, it first gives the cloud rules that make
 * it answer a command with an error, drop it or fault it. DataProc reads the installed templates
 * and settings, keeps its user files in a fresh test folder, and takes this machine's facts from
 * FakeFacts. Host lists are merged into the cloud with SetHosts; the fixture's list starts empty.
 */
#include "component/CloudMethods.h"

#include <stdlib.h>

#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "config/MachineIdentity.h"
#include "document/JsonAnswer.h"
#include "document/XmlDocument.h"
#include "testing/LogCapture.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"
#include "cloud_standin/CloudProcess.h"

namespace Json {
// Failure messages show JSON values as JSON.
void PrintTo(const Value& value, std::ostream* out) { *out << value.toStyledString(); }
}  // namespace Json

namespace vantu {
namespace {

// The installed command templates, company file and settings.
const char kInstallFolder[] = VANTU_SOURCE_DIR "/install/";
// The cloud program the tests run; its endpoint is what the client is pointed at.
const char kCloudProgram[] = VANTU_PROGRAM_DIR "/VantuCloud";

// The component's narrow text of a UTF-8 literal.
std::string Gbk(const std::string& utf8) { return Utf8ToGbk(utf8); }

// Machine facts fixed for the tests. Only `addresses` is a field, so the address test can change
// it between registrations and expect each one to send the new list.
class FakeFacts : public MachineFacts {
 public:
  std::string CpuId() override { return "BFEBFBFF000306A9"; }
  std::string DiskSerial() override { return "WD-WCC4E1234567"; }
  std::vector<std::string> AdapterAddresses() override { return addresses; }
  std::string HostName() override { return "office-pc"; }

  std::vector<std::string> addresses = {"192.168.1.10", "10.0.0.5"};
};

// One host-list entry as the cloud keeps it. `flag` is the i_VerifyFlag text, which
// GetLocalHostInfo hands back as the number VerifiedFlag: "1" reads as 1.
Json::Value Host(const std::string& identity, const char* flag) {
  Json::Value host;
  host["s_HostIdentity"] = identity;
  host["i_VerifyFlag"] = flag;
  host["s_HostIP"] = "192.168.1.20";
  host["s_HostPort"] = "8136";
  host["s_ApplyPerson"] = "李明";
  host["s_Dept"] = "建国路店";
  host["s_ApplyPersonPhone"] = "13800138000";
  host["s_Memo"] = "前台电脑";
  return host;
}

Json::Value Fixture() {
  Json::Value fixture;
  // SetUp gives DataProc the company ID 1001, the value this key maps to, so the commands carry
  // the company the cloud knows.
  fixture["companies"]["DEMO-KEY"] = "1001";
  fixture["hosts"] = Json::Value(Json::arrayValue);
  // Only this user has a photo, so the avatar of "nobody" comes back "".
  fixture["users"]["张伟"]["s_PhotoPath"] = "http://img.example/zw.jpg";
  // GetSystemConfigTime must return this text unchanged as "AutoLockTime".
  fixture["lockMinutes"] = "15";
  fixture["commonConfig"]["HouseDecoration"][0]["s_PropertyName"] = "精装修";
  fixture["regionConfig"]["AreaSection"][0]["s_PropertyName"] = "50-90平米";
  return fixture;
}

// A text that is not JSON fails the test but does not stop it; the value is whatever
// ParseJsonAnswer left.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(ParseJsonAnswer(text, &value)) << text;
  return value;
}

class CloudMethodsTest : public ::testing::Test {
 protected:
  // The last argument 0 keeps a scale already set in the environment. The suite's setup runs
  // before any client exists, so the value is in place before it is first read.
  static void SetUpTestSuite() {
    // Cloud time-outs of a few seconds instead of a minute; read once per process.
    setenv("VANTU_TIME_SCALE", "0.02", 0);
  }

  // The cloud starts first because the client needs its endpoint. DataProc and the client are made
  // before CloudMethods, which only holds references to them. The members are declared in an order
  // that ends methods_ before the client and DataProc, and DataProc before the facts and folder it
  // uses.
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    std::string error;
    ASSERT_TRUE(cloud_.Start(kCloudProgram, Fixture(), &error)) << error;
    data_ = std::make_unique<DataProc>(kInstallFolder, folder_.path() + "/user/", &facts_);
    data_->SetCompanyId("1001");
    client_ = std::make_unique<WebServiceClient>(cloud_.Endpoint());
    methods_ = std::make_unique<CloudMethods>(*data_, *client_);
  }

  // The input document of the cloud's last request, as it arrived.
  std::string LastInput() {
    // The journal lists every request so far in arrival order, so the last entry is the latest
    // call; with no request the helpers give "".
    const std::vector<Json::Value> journal = cloud_.Journal();
    return journal.empty() ? std::string() : journal.back()["input"].asString();
  }

  std::string LastCommand() {
    const std::vector<Json::Value> journal = cloud_.Journal();
    return journal.empty() ? std::string() : journal.back()["command"].asString();
  }

  // Makes the cloud answer `command` ("" for every command) with `action`,
  // `times` times (0: from now on).
  void AddRule(const std::string& command, const char* action, int times = 0) {
    // Sent under "addRules", so the rule joins those already set. With `times` 0 it keeps applying
    // for the rest of the test.
    Json::Value rule;
    rule["operation"] = "DoCommand";
    if (!command.empty()) rule["command"] = command;
    rule["action"] = action;
    if (times > 0) rule["times"] = times;
    Json::Value control;
    control["addRules"].append(rule);
    ASSERT_TRUE(cloud_.Control(control));
  }

  void SetHosts(const Json::Value& hosts) {
    Json::Value control;
    control["merge"]["hosts"] = hosts;
    ASSERT_TRUE(cloud_.Control(control));
  }

  TestFolder folder_{"cloudmethods"};
  FakeFacts facts_;
  CloudProcess cloud_;
  std::unique_ptr<DataProc> data_;
  std::unique_ptr<WebServiceClient> client_;
  std::unique_ptr<CloudMethods> methods_;
};

TEST_F(CloudMethodsTest, RegisterHostSendsTheApplicationWithThisMachinesFacts) {
  // Markup in a value must arrive as text, not become elements of the input.
  const std::string info =
      Gbk(R"({"Name": "李明", "Dept": "建国路店", "Phone": "13800138000",
              "Memo": "</s_Memo><s_HostPort>1</s_HostPort>&amp;"})");
  // A success must clear a message already in place.
  std::string message = "stale";
  EXPECT_TRUE(methods_->RegisterHost(info, &message));
  EXPECT_EQ(message, "");

  EXPECT_EQ(LastCommand(), "HostMachine.Add");
  const std::string input = LastInput();
  const struct {
    const char* field;
    std::string value;  // UTF-8, as the cloud reads it
  } fields[] = {
      {"i_Company", "1001"},
      {"s_ApplyPerson", "李明"},
      {"s_Dept", "建国路店"},
      {"s_ApplyPersonPhone", "13800138000"},
      {"s_Memo", "</s_Memo><s_HostPort>1</s_HostPort>&amp;"},
      {"s_HostIdentity", data_->GetHostIdentity()},
      {"s_HostIP", "192.168.1.10,10.0.0.5"},
      {"s_HostPort", "8136"},
      {"s_Name", "office-pc"},
  };
  // GetXmlValue reads each element's text back decoded, so the markup in s_Memo compares equal to
  // the raw value sent. i_Company is not among RegisterHost's fields, but the command still
  // carries the company ID set in SetUp.
  for (const auto& f : fields) EXPECT_EQ(GetXmlValue(input, f.field), f.value) << f.field << " in " << input;

  // The registration as the host list shows it afterwards, read back as the
  // user interface would: unapproved, with the Chinese texts intact.
  const Json::Value local = ParseJson(methods_->GetLocalHostInfo());
  // The cloud lists the new registration with flag 0, so reading it back shows the machine as not
  // yet approved.
  EXPECT_EQ(local["VerifiedFlag"], 0);
  EXPECT_EQ(local["UserName"], "李明");
  EXPECT_EQ(local["DeptName"], "建国路店");
  EXPECT_EQ(local["Phone"], "13800138000");
}

TEST_F(CloudMethodsTest, RegisterHostJoinsAddressesWithoutTrailingComma) {
  const struct {
    std::vector<std::string> addresses;
    std::string sent;
  } cases[] = {
      {{"192.168.1.10"}, "192.168.1.10"},
      {{"192.168.1.10", "10.0.0.5", "172.16.0.9"}, "192.168.1.10,10.0.0.5,172.16.0.9"},
      {{}, ""},
  };
  // With no addresses the join is "" rather than a lone comma; with three it has two commas.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    facts_.addresses = c.addresses;
    std::string message;
    // A pure-ASCII input is the same text in GBK. The other members are missing and go out as "".
    EXPECT_TRUE(methods_->RegisterHost(R"({"Name": "a"})", &message));
    EXPECT_EQ(GetXmlValue(LastInput(), "s_HostIP"), c.sent);
  }
}

TEST_F(CloudMethodsTest, FindPasswordSendsTheRequest) {
  // The interface sends strings; a number is taken as its text.
  const std::string info =
      Gbk(R"({"Account": "张伟", "Name": "张伟", "Dept": "国贸店", "Phone": 13900139000})");
  std::string message = "stale";
  // The number 13900139000 is a JSON number; Member turns it into its text. The missing "Memo" is
  // sent as an empty sRemark.
  EXPECT_TRUE(methods_->FindPassword(info, &message));
  EXPECT_EQ(message, "");

  EXPECT_EQ(LastCommand(), "Letter.GetPWDWrite");
  const std::string input = LastInput();
  const struct {
    const char* field;
    const char* value;
  } fields[] = {
      {"iCompany", "1001"},     {"sUserName", "张伟"},      {"sName", "张伟"},
      {"sShopName", "国贸店"},  {"sPhone", "13900139000"}, {"sRemark", ""},  // missing reads as ""
  };
  for (const auto& f : fields) EXPECT_EQ(GetXmlValue(input, f.field), f.value) << f.field << " in " << input;
}

TEST_F(CloudMethodsTest, RejectionsAndMissingAnswersGiveTheirMessages) {
  using Method = bool (CloudMethods::*)(const std::string&, std::string*);
  const struct {
    const char* name;
    Method method;
    const char* info;
    const char* command;
    const char* action;   // "" for the cloud's own answer
    const char* message;  // UTF-8
    // RegisterHost logs "Reg host: " before the text, while FindPassword logs the bare error
    // without its "找回密码错误。" prefix.
    const char* logged;   // the ERROR line, UTF-8
  } cases[] = {
      {"register rejected", &CloudMethods::RegisterHost, R"({"Name": "a"})", "HostMachine.Add", "error",
       "主机已存在", "Reg host: 主机已存在"},
      {"register unanswered", &CloudMethods::RegisterHost, R"({"Name": "a"})", "HostMachine.Add", "drop",
       "网络错误，注册失败", "Reg host: 网络错误，注册失败"},
      {"register fault", &CloudMethods::RegisterHost, R"({"Name": "a"})", "HostMachine.Add", "fault",
       "网络错误，注册失败", "Reg host: 网络错误，注册失败"},
      {"password rejected", &CloudMethods::FindPassword, R"({"Account": "nobody"})", "Letter.GetPWDWrite", "",
       "找回密码错误。用户不存在", "用户不存在"},
      {"password unanswered", &CloudMethods::FindPassword, R"({"Account": "张伟"})", "Letter.GetPWDWrite", "drop",
       "找回密码错误。网络错误！", "网络错误！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value rules(Json::arrayValue);
    // A case with no action sends an empty rule list under "rules", so its command gets the
    // cloud's own answer: "用户不存在" for an unknown account.
    if (*c.action != '\0') {
      rules[0]["command"] = c.command;
      rules[0]["action"] = c.action;
      // Only an "error" answer carries this text. A "drop" or a "fault" leaves GetResultError
      // empty, so the network message is used.
      rules[0]["message"] = "主机已存在";  // the "Error" text of an "error" answer
    }
    Json::Value control;
    control["rules"] = rules;
    ASSERT_TRUE(cloud_.Control(control));

    std::string message;
    // The capture is made for each case, so Errors holds just this call's ERROR lines, and exactly
    // one is expected.
    LogCapture log;
    EXPECT_FALSE((methods_.get()->*c.method)(Gbk(c.info), &message));
    EXPECT_EQ(message, Gbk(c.message));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{Gbk(c.logged)});
    EXPECT_EQ(LastCommand(), c.command);
  }
}

TEST_F(CloudMethodsTest, InputThatIsNotAJsonObjectIsRefusedWithoutACall) {
  // Empty text, plain text, a cut-off object, an array and a bare string all fail ParseInput.
  const char* inputs[] = {"", "Name=a", R"({"Name": "a")", R"(["a"])", R"("a")"};
  for (const char* info : inputs) {
    SCOPED_TRACE(info);
    std::string message = "stale";
    EXPECT_FALSE(methods_->RegisterHost(info, &message));
    // RegisterHost refuses such input with an empty message, while FindPassword gives its parse
    // message.
    EXPECT_EQ(message, "");
    EXPECT_FALSE(methods_->FindPassword(info, &message));
    EXPECT_EQ(message, Gbk("数据解析错误！"));
  }
  // No refused input may reach the cloud.
  EXPECT_TRUE(cloud_.Journal().empty());
}

TEST_F(CloudMethodsTest, LocalHostInfoFollowsTheHostList) {
  const std::string own = data_->GetHostIdentity();
  Json::Value hosts;
  // Another machine is listed first, so the entry has to be found by host identity, not by its
  // place in the list.
  hosts.append(Host("0A1B2C3D4E5F60718293A4B5C6D7E8F9", "1"));
  hosts.append(Host(own, "1"));
  SetHosts(hosts);

  Json::Value local = ParseJson(methods_->GetLocalHostInfo());
  EXPECT_EQ(LastCommand(), "HostMachine.GetList");
  EXPECT_EQ(GetXmlValue(LastInput(), "CompanyID"), "1001");
  // The list holds the flag as text "1"; the output must be an int, not a string.
  EXPECT_TRUE(local["VerifiedFlag"].isInt());
  EXPECT_EQ(local["VerifiedFlag"], 1);
  EXPECT_EQ(local["UserName"], "李明");
  EXPECT_EQ(local["DeptName"], "建国路店");
  EXPECT_EQ(local["Phone"], "13800138000");
  EXPECT_EQ(local["Memo"], "前台电脑");

  // Without an answer the record stays as the last list left it.
  AddRule("HostMachine.GetList", "drop", 1);
  EXPECT_EQ(ParseJson(methods_->GetLocalHostInfo()), local);

  // A list without this machine: not registered.
  Json::Value others;
  others.append(Host("0A1B2C3D4E5F60718293A4B5C6D7E8F9", "1"));
  SetHosts(others);
  local = ParseJson(methods_->GetLocalHostInfo());
  // A list without this identity resets the record: flag -2 and all four texts empty.
  EXPECT_EQ(local["VerifiedFlag"], -2);
  for (const char* text : {"UserName", "DeptName", "Phone", "Memo"}) EXPECT_EQ(local[text], "") << text;
}

TEST_F(CloudMethodsTest, SystemConfigTimeIsTheLockMinutesAsText) {
  Json::Value time = ParseJson(methods_->GetSystemConfigTime());
  EXPECT_EQ(LastCommand(), "TimeConfig.GetTimeConfig");
  EXPECT_EQ(GetXmlValue(LastInput(), "CompanyID"), "1001");
  EXPECT_EQ(time, ParseJson(R"({"AutoLockTime": "15"})"));

  // With no `times` this drop applies from now on, so the second call gets no answer and
  // AutoLockTime is "".
  AddRule("TimeConfig.GetTimeConfig", "drop");
  EXPECT_EQ(ParseJson(methods_->GetSystemConfigTime()), ParseJson(R"({"AutoLockTime": ""})"));
}

TEST_F(CloudMethodsTest, QueriesReturnTheCloudsAnswer) {
  using Query = std::string (CloudMethods::*)(const std::string&);
  // The config queries return the cloud's whole XML answer verbatim, so the expected text is built
  // from that document around the fixture's item.
  const std::string item = "<?xml version=\"1.0\" encoding=\"utf-8\"?><DOC><Output><Item><s_PropertyName>";
  const std::string end = "</s_PropertyName></Item></Output></DOC>";
  const struct {
    const char* name;
    Query query;
    const char* argument;  // UTF-8
    const char* command;
    const char* field;     // where the argument goes
    std::string answer;    // UTF-8
  } cases[] = {
      {"avatar", &CloudMethods::GetUserAvatar, "张伟", "User.GetPhoto", "sUserName", "http://img.example/zw.jpg"},
      {"avatar of nobody", &CloudMethods::GetUserAvatar, "nobody", "User.GetPhoto", "sUserName", ""},
      {"common", &CloudMethods::GetCommonConfig, "HouseDecoration", "CommonConfig.GetList", "ItemCode",
       item + "精装修" + end},
      {"region", &CloudMethods::GetRegionConfig, "AreaSection", "RegionConfig.GetList", "ItemCode",
       item + "50-90平米" + end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((methods_.get()->*c.query)(Gbk(c.argument)), Gbk(c.answer));
    EXPECT_EQ(LastCommand(), c.command);
    // The argument is sent converted back to UTF-8, so it matches the test's UTF-8 literal.
    EXPECT_EQ(GetXmlValue(LastInput(), c.field), c.argument);
  }
}

TEST_F(CloudMethodsTest, WithoutAnswersQueriesAreEmptyAndLogNoError) {
  // An empty command makes the rule drop every command.
  AddRule("", "drop");
  LogCapture log;
  EXPECT_EQ(methods_->GetUserAvatar("limin"), "");
  EXPECT_EQ(methods_->GetCommonConfig("HouseDecoration"), "");
  EXPECT_EQ(methods_->GetRegionConfig("AreaSection"), "");
  // A fresh DataProc has read no host list, so with no answer the flag is -2.
  EXPECT_EQ(ParseJson(methods_->GetLocalHostInfo())["VerifiedFlag"], -2);
  // One request per call: four calls, four journal entries, none retried.
  EXPECT_EQ(cloud_.Journal().size(), 4u);
  // Only RegisterHost and FindPassword log failures at ERROR; these four stay silent.
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(CloudMethodsTest, OfflineDataCommandNamesTheListOperation) {
  const struct {
    int kind;
    const char* operation;  // null: no operation
  } cases[] = {
      {1, "Terminal_GetRentHouseListByXY"}, {2, "Terminal_GetRentCustomerList"},
      {3, "Terminal_GetSaleHouseListByXY"}, {4, "Terminal_GetSaleCustomerList"},
      {0, nullptr}, {5, nullptr}, {-1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The sentinels show that a refused kind writes neither out-parameter.
    std::string input = "untouched", url = "untouched";
    EXPECT_EQ(methods_->GetOfflineDataCommand(c.kind, "42", &input, &url), c.operation != nullptr);
    if (c.operation == nullptr) {
      EXPECT_EQ(input, "untouched");
      EXPECT_EQ(url, "untouched");
      continue;
    }
    // The part before the operation comes from DataProc's service URL, not from the client's
    // endpoint.
    EXPECT_EQ(url, "http://127.0.0.1:8083/Service.asmx/" + std::string(c.operation));
    EXPECT_EQ(GetXmlValue(input, "i_LoginID"), "42");
    EXPECT_EQ(GetXmlValue(input, "i_Company"), "1001");
  }
  EXPECT_TRUE(cloud_.Journal().empty());  // the user interface makes the call itself
}

}  // namespace
}  // namespace vantu
