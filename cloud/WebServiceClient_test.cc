#include "cloud/WebServiceClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <json/value.h>

#include "document/Cipher.h"
#include "document/XmlDocument.h"
#include "text/CodePage.h"
#include "testing/TestCertificate.h"
#include "testing/TestFolder.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

const char kCloudProgram[] = VANTU_PROGRAM_DIR "/VantuCloud";
const char kNamespace[] = "http://service.vantu.cn/";
const char kJingZhuangXiuGbk[] = "\xBE\xAB\xD7\xB0\xD0\xDE";  // "精装修" in GBK

// Builds a one-member object such as {"s_PropertyName": "公开"}, the shape of one item of an option
// list or of the access flags.
Json::Value Item(const char* name, const char* value) {
  Json::Value item;
  item[name] = value;
  return item;
}

Json::Value TestFixture() {
  Json::Value fixture;
  fixture["companies"]["DEMO-KEY"] = "1001";
  Json::Value decoration;
  decoration["s_PropertyName"] = "精装修";
  decoration["s_ItemCode"] = "HouseDecoration";
  fixture["commonConfig"]["HouseDecoration"].append(decoration);
  // The emoji is outside GBK, so the GBK test uses this list to make the result's conversion fail.
  fixture["commonConfig"]["Emoji"].append(Item("s_PropertyName", "笑脸\xF0\x9F\x98\x80"));
  Json::Value row;
  row["s_HouseNO"] = "CZ-1";
  row["s_AreaName"] = "阳光花园";
  fixture["lists"]["2001"]["rentHouses"]["pages"][0].append(row);
  fixture["accessFlags"].append(Item("s_PropertyName", "公开"));
  // A page of some hundred kilobytes, with text the envelope must escape.
  for (int i = 0; i < 3000; ++i) {
    Json::Value large;
    large["s_HouseNO"] = "CZ-" + std::to_string(i);
    // Each memo holds <, &, >, both quote kinds and a tab, so the envelope's escaping runs over
    // every row of the large page.
    large["s_Memo"] = std::string(100, 'x') + " <&> \"南北通透\" '\t'";
    fixture["lists"]["2002"]["rentHouses"]["pages"][0].append(large);
  }
  return fixture;
}

// Input of a list operation for company 1001: `login` selects the fixture's lists entry and `page`
// becomes PageIndex. It begins with an XML declaration, which the terminal test looks for in the
// request escaped as &lt;?xml.
std::string ListInput(const char* login, const char* page) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><DOC><Input><i_Company>1001</i_Company><i_LoginID>") +
         login + "</i_LoginID><PageIndex>" + page + "</PageIndex></Input></DOC>";
}

// Input of CommonConfig.GetList: `itemCode` picks one of the fixture's commonConfig lists, such as
// HouseDecoration or Emoji.
std::string OptionInput(const char* itemCode) {
  return std::string("<DOC><Input><CompanyID>1001</CompanyID><ItemCode>") + itemCode + "</ItemCode></Input></DOC>";
}

// Enciphers a command name through DesEncryptToHex with a fixed key, giving the hex text that
// DoCommand sends unchanged in sCommandName.
std::string Cipher(const std::string& name) { return DesEncryptToHex(name, "QUBRATEW"); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Json::Value Rule(const char* operation, const char* action) {
  Json::Value rule;
  rule["operation"] = operation;
  rule["action"] = action;
  return rule;
}

// Wraps `rule` as a control document holding a rules array with that one rule.
Json::Value RulesControl(const Json::Value& rule) {
  Json::Value control;
  control["rules"].append(rule);
  return control;
}

class WebServiceClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Cloud time-outs of a few seconds instead of a minute; read once per process.
    setenv("VANTU_TIME_SCALE", "0.02", 0);
  }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cloud_.Start(kCloudProgram, TestFixture(), &error)) << error;
    client_.reset(new WebServiceClient(cloud_.Endpoint()));
  }

  Json::Value LastEntry() {
    std::vector<Json::Value> journal = cloud_.Journal();
    return journal.empty() ? Json::Value() : journal.back();
  }

  CloudProcess cloud_;
  std::unique_ptr<WebServiceClient> client_;
};

TEST_F(WebServiceClientTest, DoCommandSendsSoap12WithTheActionTwiceAndTheCipheredName) {
  const struct {
    const char* name;
    size_t hexDigits;
  } cases[] = {{"HostMachine.Edit", 32}, {"Company.GetCompanyIdByKey", 64}};
  // The input already holds an escaped &amp;, which must go out escaped once more as &amp;amp;.
  const std::string input = "<DOC><Input><s_CompanyKey>DEMO-KEY</s_CompanyKey><s_Memo>阳光&amp;花园</s_Memo></Input></DOC>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cipher = Cipher(c.name);
    // The expected lengths pin the cipher's hex form before the journal compares it: 32 digits for
    // the first name, 64 for the second.
    ASSERT_EQ(cipher.size(), c.hexDigits);
    EXPECT_FALSE(client_->DoCommand(cipher, input).empty());

    const Json::Value entry = LastEntry();
    EXPECT_EQ(entry["operation"].asString(), "DoCommand");
    EXPECT_EQ(entry["command"].asString(), c.name);
    EXPECT_EQ(entry["commandCipher"].asString(), cipher);
    EXPECT_EQ(entry["input"].asString(), input);
    const std::string action = std::string(kNamespace) + "DoCommand";
    EXPECT_EQ(entry["headers"]["SOAPAction"].asString(), "\"" + action + "\"");
    EXPECT_EQ(entry["headers"]["Content-Type"].asString(),
              "application/soap+xml; charset=utf-8; action=\"" + action + "\"");
    // The runtime can inflate answers, but the cloud is never told so.
    EXPECT_FALSE(entry["headers"].isMember("Accept-Encoding"));
    const std::string request = entry["request"].asString();
    EXPECT_TRUE(Contains(request, "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"")) << request;
    EXPECT_TRUE(Contains(request, "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""));
    EXPECT_TRUE(Contains(request, "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""));
    EXPECT_TRUE(Contains(request, "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""));
    EXPECT_TRUE(Contains(request, std::string("xmlns:ns1=\"") + kNamespace + "\""));
    EXPECT_TRUE(Contains(request, "<SOAP-ENV:Body><ns1:DoCommand><ns1:sCommandName>" + cipher +
                                      "</ns1:sCommandName><ns1:sInput>&lt;DOC&gt;"));
    // UTF-8 goes out as bytes, not as character references; markup is escaped.
    EXPECT_TRUE(Contains(request, "&lt;s_Memo&gt;阳光&amp;amp;花园&lt;/s_Memo&gt;"));
    // No encodingStyle attribute: the body is document/literal, not SOAP-encoded.
    EXPECT_FALSE(Contains(request, "encodingStyle"));
  }
}

// Each list operation must map to its name and back through ListOperationName and
// FindListOperation, and its request must carry that name both as body element and in the action.
TEST_F(WebServiceClientTest, TerminalOperationsSendTheirElementAndAction) {
  const std::string input = ListInput("2001", "1");
  const struct {
    ListOperation call;
    const char* operation;
  } cases[] = {
      {ListOperation::kRentHouses, "Terminal_GetRentHouseListByXY"},
      {ListOperation::kSaleHouses, "Terminal_GetSaleHouseListByXY"},
      {ListOperation::kRentCustomers, "Terminal_GetRentCustomerList"},
      {ListOperation::kSaleCustomers, "Terminal_GetSaleCustomerList"},
      {ListOperation::kAccessFlags, "Terminal_GetAccessFlag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_STREQ(ListOperationName(c.call), c.operation);
    ListOperation found;
    ASSERT_TRUE(FindListOperation(c.operation, &found));
    EXPECT_EQ(found, c.call);
    EXPECT_FALSE(client_->CallList(c.call, input).empty());
    const Json::Value entry = LastEntry();
    const std::string op = c.operation;
    const std::string action = kNamespace + op;
    EXPECT_EQ(entry["operation"].asString(), op);
    EXPECT_EQ(entry["headers"]["SOAPAction"].asString(), "\"" + action + "\"");
    EXPECT_EQ(entry["headers"]["Content-Type"].asString(),
              "application/soap+xml; charset=utf-8; action=\"" + action + "\"");
    const std::string request = entry["request"].asString();
    EXPECT_TRUE(Contains(request, "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""));
    // Terminal_GetAccessFlag takes no input, so its body element must have no sInput child even
    // though `input` is passed.
    if (op == "Terminal_GetAccessFlag") {
      EXPECT_TRUE(Contains(request, "<SOAP-ENV:Body><ns1:" + op)) << request;
      EXPECT_FALSE(Contains(request, "sInput"));
    } else {
      EXPECT_TRUE(Contains(request, "<SOAP-ENV:Body><ns1:" + op + "><ns1:sInput>&lt;?xml")) << request;
      EXPECT_EQ(entry["input"].asString(), input);
    }
  }
  // A name outside the table gives false.
  ListOperation unknown;
  EXPECT_FALSE(FindListOperation("Terminal_NoSuchList", &unknown));
}

TEST_F(WebServiceClientTest, DoCommandResultArrivesInGbk) {
  const std::string result = client_->DoCommand(Cipher("CommonConfig.GetList"), OptionInput("HouseDecoration"));
  EXPECT_TRUE(Contains(result, kJingZhuangXiuGbk)) << result;
  EXPECT_FALSE(Contains(result, "精装修"));
  EXPECT_EQ(XmlItemsToJson(ConvertCodePage("UTF-8", "GBK", result))[0]["s_PropertyName"].asString(), "精装修");

  // A character that GBK cannot hold makes the whole result unusable.
  EXPECT_EQ(client_->DoCommand(Cipher("CommonConfig.GetList"), OptionInput("Emoji")), "");
}

// List results are compared byte for byte: UTF-8 text stays as it came, with no GBK conversion. An
// empty page yields an empty Item array, which is a result and not "".
TEST_F(WebServiceClientTest, TerminalResultIsReturnedAsReceived) {
  EXPECT_EQ(client_->CallList(ListOperation::kRentHouses, ListInput("2001", "1")),
            "{\"DOC\":{\"Output\":{\"Item\":[{\"s_AreaName\":\"阳光花园\",\"s_HouseNO\":\"CZ-1\"}]}}}");
  EXPECT_EQ(client_->CallList(ListOperation::kRentHouses, ListInput("2001", "2")),
            "{\"DOC\":{\"Output\":{\"Item\":[]}}}");
}

TEST_F(WebServiceClientTest, ChunkedAnswerGivesTheSameResultAsAPlainOne) {
  // The client reads ahead until it sees the answer is chunked; what it read,
  // and for the large page the rest still on its way, must reach the
  // runtime's reading unchanged.
  for (const char* login : {"2001", "2002"}) {
    SCOPED_TRACE(login);
    // The plain answer gives the reference text; the same data sent chunked must then give exactly
    // that text. Login 2002 has the large page, so much of its chunked answer is still arriving
    // when the client stops reading ahead.
    ASSERT_TRUE(cloud_.Control(RulesControl(Rule("Terminal_GetRentHouseListByXY", "answer"))));
    const std::string plain = client_->CallList(ListOperation::kRentHouses, ListInput(login, "1"));
    ASSERT_TRUE(Contains(plain, "CZ-")) << plain.substr(0, 200);
    ASSERT_TRUE(cloud_.Control(RulesControl(Rule("Terminal_GetRentHouseListByXY", "chunked"))));
    // EXPECT_TRUE with == keeps a failure from printing both texts, which reach hundreds of
    // kilobytes for login 2002.
    EXPECT_TRUE(client_->CallList(ListOperation::kRentHouses, ListInput(login, "1")) == plain);
  }
}

TEST_F(WebServiceClientTest, AnswerInSoap11IsAcceptedAndTheNextRequestIsSoap12Again) {
  Json::Value control;
  // The merge sets the fixture's soap11 flag, read by CloudFixture::AnswerSoap11, so later answers
  // come in SOAP 1.1 envelopes; both calls must still parse them, and the last request must still
  // be SOAP 1.2.
  control["merge"]["soap11"] = true;
  ASSERT_TRUE(cloud_.Control(control));
  const std::string input = "<DOC><Input><s_CompanyKey>DEMO-KEY</s_CompanyKey></Input></DOC>";
  // The result passes through the GBK conversion, which leaves the ASCII ID 1001 unchanged.
  EXPECT_EQ(GetXmlValue(client_->DoCommand(Cipher("Company.GetCompanyIdByKey"), input), "ID"), "1001");
  EXPECT_EQ(client_->CallList(ListOperation::kAccessFlags, ""),
            "{\"DOC\":{\"Output\":{\"Item\":[{\"s_PropertyName\":\"公开\"}]}}}");

  const std::string request = LastEntry()["request"].asString();
  EXPECT_TRUE(Contains(request, "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"")) << request;
  EXPECT_TRUE(Contains(LastEntry()["headers"]["Content-Type"].asString(), "application/soap+xml"));
}

TEST_F(WebServiceClientTest, BrokenAnswersGiveEmptyTexts) {
  WebServiceClient::Limits limits = WebServiceClient::Limits::Default();
  // 1 << 20 is 1 MiB, so the huge case of 2 << 20 bytes is twice the limit and must be refused,
  // while the 512 KiB answer below fits.
  limits.maxAnswerBytes = 1 << 20;
  WebServiceClient client(cloud_.Endpoint(), limits);
  const struct {
    const char* action;
    long long bytes;
  } cases[] = {{"fault", 0},    {"drop", 0},     {"garbage", 0},         {"truncate", 0},
               {"noresult", 0}, {"huge", 2 << 20}, {"compressed", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Json::Value rule = Rule("Terminal_GetAccessFlag", c.action);
    rule["bytes"] = static_cast<Json::Int64>(c.bytes);
    ASSERT_TRUE(cloud_.Control(RulesControl(rule)));
    EXPECT_EQ(client.CallList(ListOperation::kAccessFlags, ""), "");
    // The same rule again, now for DoCommand; the copy keeps its bytes value.
    Json::Value doCommandRule = rule;
    doCommandRule["operation"] = "DoCommand";
    ASSERT_TRUE(cloud_.Control(RulesControl(doCommandRule)));
    EXPECT_EQ(client.DoCommand(Cipher("TimeConfig.GetTimeConfig"), "<DOC/>"), "");
  }

  // Below the limit a large answer comes through whole.
  Json::Value rule = Rule("Terminal_GetAccessFlag", "huge");
  // 512 << 10 is 524288 bytes: a quoted run of 524286 letters A plus two quotes, which must come
  // back whole and unchanged.
  rule["bytes"] = 512 << 10;
  ASSERT_TRUE(cloud_.Control(RulesControl(rule)));
  const std::string answer = client.CallList(ListOperation::kAccessFlags, "");
  EXPECT_EQ(answer.size(), 512u << 10);
  EXPECT_TRUE(answer == "\"" + std::string((512 << 10) - 2, 'A') + "\"") << "the large answer changed on its way";
}

// A cloud-side error arrives as a normal answer whose result reports failure; DoCommand returns
// that text, not "", and the message can be read from it.
TEST_F(WebServiceClientTest, CloudErrorIsAResultNotAFailure) {
  Json::Value rule = Rule("DoCommand", "error");
  rule["message"] = "Host not found";
  ASSERT_TRUE(cloud_.Control(RulesControl(rule)));
  const std::string result = client_->DoCommand(Cipher("HostMachine.CheckExists"), "<DOC/>");
  EXPECT_FALSE(IsResultSuccess(result));
  EXPECT_EQ(GetResultError(result), "Host not found");
}

TEST_F(WebServiceClientTest, UnreachableServerGivesEmptyText) {
  // Binds a loopback socket to port 0 so the system picks a free port, reads which one it chose,
  // then closes the socket, leaving a port nobody listens on; both calls must then fail with "".
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  ::close(fd);  // nobody listens on this port any more

  WebServiceClient client("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/Service.asmx");
  EXPECT_EQ(client.DoCommand(Cipher("HostMachine.Edit"), "<DOC/>"), "");
  EXPECT_EQ(client.CallList(ListOperation::kAccessFlags, ""), "");
}

TEST_F(WebServiceClientTest, SilentServerGivesEmptyTextAfterTheReceiveTimeout) {
  const auto receiveTimeout = WebServiceClient::Limits::Default().receiveTimeout;
  const auto delay = receiveTimeout * 4 + std::chrono::seconds(2);
  Json::Value rule = Rule("DoCommand", "answer");
  rule["delayMs"] = static_cast<Json::Int64>(delay.count());
  ASSERT_TRUE(cloud_.Control(RulesControl(rule)));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_->DoCommand(Cipher("TimeConfig.GetTimeConfig"), "<DOC/>"), "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, receiveTimeout - std::chrono::milliseconds(50));
  EXPECT_LT(elapsed, delay);
}

TEST_F(WebServiceClientTest, CallsFromTwoThreadsDoNotOverlap) {
  const long long delayMs = 400;
  Json::Value rule = Rule("Terminal_GetAccessFlag", "answer");
  rule["delayMs"] = static_cast<Json::Int64>(delayMs);
  ASSERT_TRUE(cloud_.Control(RulesControl(rule)));

  // Two clients: the lock belongs to the process, not to one instance.
  WebServiceClient other(cloud_.Endpoint());
  std::string first;
  std::string second;
  std::thread a([&] { first = client_->CallList(ListOperation::kAccessFlags, ""); });
  std::thread b([&] { second = other.CallList(ListOperation::kAccessFlags, ""); });
  a.join();
  b.join();
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());

  const std::vector<Json::Value> journal = cloud_.Journal();
  ASSERT_EQ(journal.size(), 2u);
  // The second request reached the server only after the first was answered.
  EXPECT_GE(journal[1]["receivedMs"].asInt64() - journal[0]["receivedMs"].asInt64(), delayMs);
}

TEST_F(WebServiceClientTest, TricklingAnswerIsCutAtTheDeadlineAndTheLockGoesToTheNextCall) {
  // Every byte comes well within the silence limit, the whole answer (some
  // hundred bytes) far beyond the deadline.
  WebServiceClient::Limits limits = WebServiceClient::Limits::Default();
  // The deadline exceeds the silence limit, and each byte comes every 50 ms, far inside that
  // limit, so only the deadline can cut this exchange.
  limits.callDeadline = std::chrono::milliseconds(1500);
  limits.receiveTimeout = std::chrono::milliseconds(1000);
  const long long intervalMs = 50;
  Json::Value rule = Rule("Terminal_GetAccessFlag", "trickle");
  rule["intervalMs"] = static_cast<Json::Int64>(intervalMs);
  // TakeBehaviour drops a rule whose times count runs out, so only the first request trickles and
  // the second gets the normal answer.
  rule["times"] = 1;
  ASSERT_TRUE(cloud_.Control(RulesControl(rule)));

  WebServiceClient trickled(cloud_.Endpoint(), limits);
  const auto start = std::chrono::steady_clock::now();
  // Any text but "" so that a call that never set it would not pass as cut.
  std::string first = "unset";
  std::thread caller([&] { first = trickled.CallList(ListOperation::kAccessFlags, ""); });
  // Once the trickled request has arrived, its call holds the process's lock.
  for (int i = 0; i < 500 && cloud_.Journal().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cloud_.Journal().size(), 1u);

  const std::string second = client_->CallList(ListOperation::kAccessFlags, "");  // waits for the lock
  const auto secondDone = std::chrono::steady_clock::now() - start;
  caller.join();
  EXPECT_EQ(first, "") << "a complete answer arrived: the exchange was not cut";
  EXPECT_EQ(second, "{\"DOC\":{\"Output\":{\"Item\":[{\"s_PropertyName\":\"公开\"}]}}}");
  // The second call got the lock when the first one gave up, long before the
  // trickle would have ended: one byte per interval, and the answer's HTTP
  // head and envelope alone are several hundred bytes.
  EXPECT_LT(secondDone, std::chrono::milliseconds(intervalMs * 200));
  EXPECT_EQ(cloud_.Journal().size(), 2u);
}

// HTTPS: VantuCloud with throwaway self-signed certificates made for this run.
class WebServiceClientTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("VANTU_TIME_SCALE", "0.02", 0); }

  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    const CertificateNames loopback{"127.0.0.1", {"127.0.0.1"}, {"localhost"}};
    const CertificateNames elsewhere{"cloud.example", {}, {"cloud.example"}};
    std::string error;
    ASSERT_TRUE(WriteSelfSignedCertificate(loopback, Path("cloud.pem"), Path("cloud.key"), &error)) << error;
    ASSERT_TRUE(WriteSelfSignedCertificate(loopback, Path("impostor.pem"), Path("impostor.key"), &error)) << error;
    ASSERT_TRUE(WriteSelfSignedCertificate(elsewhere, Path("elsewhere.pem"), Path("elsewhere.key"), &error)) << error;
    ASSERT_TRUE(cloud_.StartTls(kCloudProgram, TestFixture(), Path("cloud.pem"), Path("cloud.key"), &error)) << error;
    ASSERT_TRUE(
        misnamed_.StartTls(kCloudProgram, TestFixture(), Path("elsewhere.pem"), Path("elsewhere.key"), &error))
        << error;
  }

  std::string Path(const char* name) const { return folder_.path() + "/" + name; }

  TestFolder folder_{"cloud-tls"};
  CloudProcess cloud_;     // certificate for 127.0.0.1
  CloudProcess misnamed_;  // certificate for another host name
};

TEST_F(WebServiceClientTlsTest, OnlyThePinnedCertificateForTheHostIsAccepted) {
  const struct {
    const char* what;
    CloudProcess* server;
    std::string pinned;
    bool answered;
  } cases[] = {
      {"pinned certificate of the server", &cloud_, Path("cloud.pem"), true},
      {"another certificate for the same names", &cloud_, Path("impostor.pem"), false},
      {"system trust store (the certificate is self-signed)", &cloud_, "", false},
      {"pinned file missing", &cloud_, Path("absent.pem"), false},
      {"pinned certificate made for another host name", &misnamed_, Path("elsewhere.pem"), false},
  };
  // A case counts as refused only if no request reached the server, so a failed verification must
  // end the exchange before the request is sent; the journal size before and after the two calls
  // shows this.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Contains(c.server->Endpoint(), "https://127.0.0.1:"));
    const size_t before = c.server->Journal().size();
    WebServiceClient client(c.server->Endpoint(), WebServiceClient::Limits::Default(), c.pinned);
    const std::string input = "<DOC><Input><s_CompanyKey>DEMO-KEY</s_CompanyKey></Input></DOC>";
    const std::string id = GetXmlValue(client.DoCommand(Cipher("Company.GetCompanyIdByKey"), input), "ID");
    const std::string flags = client.CallList(ListOperation::kAccessFlags, "");
    if (c.answered) {
      EXPECT_EQ(id, "1001");
      EXPECT_EQ(flags, "{\"DOC\":{\"Output\":{\"Item\":[{\"s_PropertyName\":\"公开\"}]}}}");
      EXPECT_EQ(c.server->Journal().size(), before + 2);
    } else {
      EXPECT_EQ(id, "");
      EXPECT_EQ(flags, "");
      EXPECT_EQ(c.server->Journal().size(), before) << "a request went out over a connection not trusted";
    }
  }
}

TEST_F(WebServiceClientTlsTest, SchemesAreNeverMixed) {
  CloudProcess plain;
  std::string error;
  ASSERT_TRUE(plain.Start(kCloudProgram, TestFixture(), &error)) << error;
  std::string plainHttps = plain.Endpoint();
  // Replaces "http" (4 characters) with "https"; the next replacement turns "https" (5 characters)
  // into "http".
  plainHttps.replace(0, 4, "https");
  std::string tlsHttp = cloud_.Endpoint();
  tlsHttp.replace(0, 5, "http");
  std::string unknown = plain.Endpoint();
  unknown.replace(0, 4, "ftp");
  const struct {
    const char* what;
    std::string endpoint;
    bool answered;
  } cases[] = {
      {"http stays the default and works", plain.Endpoint(), true},
      {"https to a plain server", plainHttps, false},
      {"http to a TLS server", tlsHttp, false},
      {"unknown scheme", unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every client is given the pinned file, so a scheme mismatch, not a missing trust anchor, is
    // what makes the refused cases fail.
    WebServiceClient client(c.endpoint, WebServiceClient::Limits::Default(), Path("cloud.pem"));
    EXPECT_EQ(client.CallList(ListOperation::kAccessFlags, "").empty(), !c.answered);
  }
  // The https attempt on the plain server must fail before any request is recorded, leaving only
  // the plain http call in its journal.
  EXPECT_EQ(plain.Journal().size(), 1u) << "only the plain http call reached the plain server";
}

}  // namespace
}  // namespace vantu
