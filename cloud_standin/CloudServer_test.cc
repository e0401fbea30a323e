#include "cloud_standin/CloudServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "cloud/WebServiceClient.h"
#include "document/Cipher.h"
#include "document/XmlDocument.h"
#include "text/CodePage.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

const char kCloudProgram[] = VANTU_PROGRAM_DIR "/VantuCloud";

// The outcome of parse is not checked, so a text that fails to parse raises no failure here;
// callers check the shape of what comes back instead.
Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

// A parse failure is recorded together with the reader's errors but does not stop the function,
// which returns whatever was read.
Json::Value SampleFixture() {
  std::ifstream in(VANTU_SOURCE_DIR "/cloud_standin/sample-fixture.json", std::ios::binary);
  Json::CharReaderBuilder builder;
  Json::Value fixture;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &fixture, &errors)) << errors;
  return fixture;
}

// One raw HTTP exchange with the server; the whole answer.
std::string RawExchange(int port, const std::string& request) {
  // When connect fails nothing is sent and the answer stays empty. MSG_NOSIGNAL stops a server
  // that has already hung up from raising SIGPIPE in the test. The read loop ends only when the
  // server closes or recv fails, so the request has to ask for the connection to close.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Content-Type always names the SOAP 1.2 media type, so only the envelope namespace varies between
// calls. Content-Length is the byte count of the body as built.
std::string SoapPost(const std::string& envelopeNamespace) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + envelopeNamespace +
      "\" xmlns:ns1=\"http://service.vantu.cn/\"><SOAP-ENV:Body><ns1:Terminal_GetAccessFlag/>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return "POST /Service.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const char kSoap12[] = "http://www.w3.org/2003/05/soap-envelope";
const char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";

class CloudServerTest : public ::testing::Test {
 protected:
  // The third argument 0 keeps any VANTU_TIME_SCALE that is already in the environment.
  static void SetUpTestSuite() { setenv("VANTU_TIME_SCALE", "0.02", 0); }

  void Start(const Json::Value& fixture) {
    std::string error;
    ASSERT_TRUE(cloud_.Start(kCloudProgram, fixture, &error)) << error;
    client_.reset(new WebServiceClient(cloud_.Endpoint()));
  }

  CloudProcess cloud_;
  std::unique_ptr<WebServiceClient> client_;
};

// Each list is read for pages 1 to 6 with one login. The first item of every page must have
// exactly the member count given for its list and must hold that list's named member.
TEST_F(CloudServerTest, SampleFixtureServesSixPagesOfEveryListWithTheStoreFields) {
  Start(SampleFixture());
  const std::string login = "31337";  // any login: the sample serves every one
  const struct {
    ListOperation operation;
    unsigned members;
    const char* memberStored;
  } lists[] = {
      {ListOperation::kRentHouses, 75, "s_KeyAddress"},
      {ListOperation::kSaleHouses, 76, "s_CredentialType"},
      {ListOperation::kRentCustomers, 43, "s_Customer_OwnerName"},
      {ListOperation::kSaleCustomers, 43, "s_Customer_OwnerDeptName"},
  };
  for (const auto& list : lists) {
    for (int page = 1; page <= 6; ++page) {
      SCOPED_TRACE(std::string(ListOperationName(list.operation)) + " page " + std::to_string(page));
      const std::string input = "<DOC><Input><i_Company>1001</i_Company><i_LoginID>" + login +
                                "</i_LoginID><PageIndex>" + std::to_string(page) + "</PageIndex></Input></DOC>";
      const Json::Value items = ParseJson(client_->CallList(list.operation, input))["DOC"]["Output"]["Item"];
      ASSERT_TRUE(items.isArray());
      ASSERT_GE(items.size(), 1u);
      EXPECT_EQ(items[0].size(), list.members);
      EXPECT_TRUE(items[0].isMember(list.memberStored));
      for (const std::string& name : items[0].getMemberNames()) {
        // A value that still holds '{' means a placeholder in the sample's row template came out
        // unreplaced.
        EXPECT_EQ(items[0][name].asString().find('{'), std::string::npos) << name;
      }
    }
  }

  const char* const common[] = {"HouseDecoration", "HouseSupport", "HouseUsage"};
  const char* const region[] = {"RentPriceSection", "SalePriceSection", "HouseTypeSection", "AreaSection", "FloorSection"};
  // Each result passes through ConvertCodePage before XmlItemsToJson reads its Item elements. The
  // shared lists need at least three items; the region lists also need eight members in their
  // first item.
  for (const char* code : common) {
    const std::string result = client_->DoCommand(DesEncryptToHex("CommonConfig.GetList", "QUBRATEW"),
        std::string("<DOC><Input><CompanyID>1001</CompanyID><ItemCode>") + code + "</ItemCode></Input></DOC>");
    EXPECT_GE(XmlItemsToJson(ConvertCodePage("UTF-8", "GBK", result)).size(), 3u) << code;
  }
  for (const char* code : region) {
    const std::string result = client_->DoCommand(DesEncryptToHex("RegionConfig.GetList", "QUBRATEW"),
        std::string("<DOC><Input><CompanyID>1001</CompanyID><ItemCode>") + code + "</ItemCode></Input></DOC>");
    const Json::Value items = XmlItemsToJson(ConvertCodePage("UTF-8", "GBK", result));
    ASSERT_GE(items.size(), 3u) << code;
    EXPECT_EQ(items[0].size(), 8u) << code;
  }
  EXPECT_GE(ParseJson(client_->CallList(ListOperation::kAccessFlags, ""))["DOC"]["Output"]["Item"].size(), 1u);
  // The sample's company key must map to 1001, the company used by every request above.
  EXPECT_EQ(GetXmlValue(client_->DoCommand(DesEncryptToHex("Company.GetCompanyIdByKey", "QUBRATEW"),
                                           "<DOC><Input><s_CompanyKey>DEMO-KEY</s_CompanyKey></Input></DOC>"),
                        "ID"),
            "1001");
}

// With no soap11 setting, the answer follows the request's SOAP 1.2 envelope. After "soap11": true
// is merged in, the same request gets a SOAP 1.1 envelope with text/xml, and the 1.2 namespace
// appears nowhere in the answer.
TEST_F(CloudServerTest, AnswersInTheEnvelopeVersionItIsToldToUse) {
  Start(Json::Value(Json::objectValue));
  std::string answer = RawExchange(cloud_.port(), SoapPost(kSoap12));
  EXPECT_NE(answer.find("Content-Type: application/soap+xml"), std::string::npos) << answer;
  EXPECT_NE(answer.find(std::string("xmlns:SOAP-ENV=\"") + kSoap12 + "\""), std::string::npos);
  EXPECT_NE(answer.find("<ns1:Terminal_GetAccessFlagResponse><ns1:Terminal_GetAccessFlagResult>"), std::string::npos);

  Json::Value control;
  control["merge"]["soap11"] = true;
  ASSERT_TRUE(cloud_.Control(control));
  answer = RawExchange(cloud_.port(), SoapPost(kSoap12));
  EXPECT_NE(answer.find("Content-Type: text/xml"), std::string::npos) << answer;
  EXPECT_NE(answer.find(std::string("xmlns:SOAP-ENV=\"") + kSoap11 + "\""), std::string::npos);
  EXPECT_EQ(answer.find(kSoap12), std::string::npos);
}

TEST_F(CloudServerTest, ControlRejectsBodiesOfTheWrongShape) {
  Start(Json::Value(Json::objectValue));
  // Each body either puts a value of the wrong JSON type under its key or is not an object at all,
  // and Control must refuse each one.
  const char* const bodies[] = {"{\"merge\": 5}", "{\"replace\": []}", "{\"rules\": {}}", "{\"addRules\": 1}", "[1]"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(cloud_.Control(ParseJson(body)));
  }
  // After the refusals a well-formed merge still takes effect: lockMinutes comes back as
  // i_LockSysMin.
  EXPECT_TRUE(cloud_.Control(ParseJson("{\"merge\": {\"lockMinutes\": \"30\"}}")));
  EXPECT_EQ(GetXmlValue(client_->DoCommand(DesEncryptToHex("TimeConfig.GetTimeConfig", "QUBRATEW"), "<DOC/>"),
                        "i_LockSysMin"),
            "30");
}

// The drop rule closes the connection without an answer, so DoCommand yields an empty string. The
// journal still holds one entry with the command, the cipher as sent and the input.
TEST_F(CloudServerTest, JournalHoldsARequestThatWasNeverAnswered) {
  Start(ParseJson("{\"rules\": [{\"command\": \"HostMachine.Edit\", \"action\": \"drop\"}]}"));
  const std::string cipher = DesEncryptToHex("HostMachine.Edit", "QUBRATEW");
  EXPECT_EQ(client_->DoCommand(cipher, "<DOC><Input><s_HostPort>8136</s_HostPort></Input></DOC>"), "");
  const std::vector<Json::Value> journal = cloud_.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["command"].asString(), "HostMachine.Edit");
  EXPECT_EQ(journal[0]["commandCipher"].asString(), cipher);
  EXPECT_EQ(GetXmlValue(journal[0]["input"].asString(), "s_HostPort"), "8136");
}

}  // namespace
}  // namespace vantu
