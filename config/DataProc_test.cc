/*
 * Tests DataProc against a fresh program folder and user folder under a temporary folder. Each
 * test writes the files it needs and then builds units with Make(). A unit reads every file once,
 * at construction, so a test that changes a file on disk builds a new unit to see the change. A
 * fake MachineFacts counts its hardware queries so caching can be checked, and an ErrorLog sink
 * captures the ERROR messages of start-up. SetUp and TearDown reset the process-wide command key,
 * and the tests that act for another user run only as root.
 */
#include "config/DataProc.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "config/MachineIdentity.h"
#include "document/Cipher.h"
#include "document/CommandKey.h"
#include "document/Md5.h"
#include "document/XmlDocument.h"
#include "platform/UserFolders.h"
#include "testing/TestFolder.h"
#include "text/CodePage.h"

namespace vantu {
namespace {

// Collects the messages logged at ERROR while it lives.
class ErrorLog : public google::LogSink {
 public:
  // Registers with glog on construction and unregisters on destruction, so only messages logged
  // while the object lives are captured; it must exist before the unit whose start-up messages are
  // checked.
  ErrorLog() { google::AddLogSink(this); }
  ~ErrorLog() override { google::RemoveLogSink(this); }

  using google::LogSink::send;
  // Any logging thread may call this, so the list is guarded by the mutex; messages of every level
  // other than ERROR are dropped here.
  void send(google::LogSeverity severity, const char*, const char*, int,
            const google::LogMessageTime&, const char* message, size_t length) override {
    if (severity != google::GLOG_ERROR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(message, length);
  }

  // Returns a copy taken under the lock, so the caller can index it while other threads may still
  // log.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Hardware answers that count how often they are asked.
class FakeFacts : public MachineFacts {
 public:
  // Each call counts before answering, which lets a test prove the host identity asks the hardware
  // only once.
  std::string CpuId() override { ++cpuCalls; return cpu; }
  std::string DiskSerial() override { ++diskCalls; return disk; }
  std::vector<std::string> AdapterAddresses() override { return {"192.168.1.10"}; }
  std::string HostName() override { return "office-pc"; }

  std::string cpu = "BFEBFBFF000306A9";
  // Starts as kDiskSerialFallback; the identity test hashes a text built from this answer, so
  // changing the default changes that expectation.
  std::string disk = kDiskSerialFallback;
  int cpuCalls = 0;
  int diskCalls = 0;
};

// Reads the whole file as raw bytes; a missing file gives an empty text rather than an error.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates or truncates the file; the stream is a temporary and its failure is not reported, so
// callers that need the file assert on its effect instead.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An array nested `depth` deep, deeper than the JSON library's own limit
// (1000) when it throws.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Enciphers with the default command key, the one SetUp's SetCommandKey("") leaves in force; the
// CommandKey test enciphers with its own key directly.
std::string Enc(const std::string& text) { return DesEncryptToHex(text, kDefaultCommandKey); }

// No "urlscheme" here, so the service URL falls back to http; port 8080 shows up in the saved-URL
// expectations.
const char kConfigCfg[] =
    R"({"urlhost": "cloud.example", "urlport": "8080", "LoginUrlPath": "/login.html",
        "MainUrlPath": "/main.html"})";

// One template has a CompanyID element and the other an i_Company element plus a second
// placeholder; the BuildCommandInput test checks that only the company fields are filled and "%2"
// survives.
const char kCommandFile[] =
    R"({"CMD": [{"CmdName": "HostMachine.GetList",
                 "CmdXml": "<?xml version=\"1.0\" encoding=\"utf-8\" ?><DOC><Input><CompanyID>%1</CompanyID></Input></DOC>"},
                {"CmdName": "HostMachine.Edit",
                 "CmdXml": "<DOC><Input><i_Company>%1</i_Company><s_HostIdentity>%2</s_HostIdentity></Input></DOC>"}],
        "RTN": []})";

// A program folder and a user folder under a fresh temporary folder.
class DataProcTest : public ::testing::Test {
 protected:
  // Only home is made below the root, so the user folder's parents .local and share are missing
  // and the unit's start-up must create them.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    program_ = root_ + "/program/";
    user_ = root_ + "/home/.local/share/pelmo/";
    mkdir(program_.c_str(), 0700);
    mkdir((program_ + "data").c_str(), 0700);
    mkdir((program_ + "config").c_str(), 0700);
    mkdir((root_ + "/home").c_str(), 0700);
    // The command key is process-wide: a test whose config.cfg names a CommandKey would otherwise
    // change how later tests' Enc values decipher.
    SetCommandKey("");
  }

  void TearDown() override {
    // Reset again after each test for the same reason, so the last test cannot leave its key
    // behind.
    SetCommandKey("");
  }

  // For tests that must place user files before the unit exists; otherwise the unit creates the
  // folder itself at construction.
  void CreateUserFolderForTest() {
    std::error_code error;
    std::filesystem::create_directories(user_, error);
    ASSERT_FALSE(error) << error.message();
  }

  void Program(const std::string& name, const std::string& text) { WriteBytes(program_ + name, text); }
  void User(const std::string& name, const std::string& text) { WriteBytes(user_ + name, text); }

  // The usual installed files with the company key "KEY".
  void Install() {
    // cor.cfg gives both the company key and the initial company ID "KEY", which is also the
    // section name tests use in config.json and users.json.
    Program("data/CmdJson.xml", kCommandFile);
    Program("config/cor.cfg", "CompanyID#KEY");
    Program("config/config.cfg", kConfigCfg);
  }

  // Each call builds a new unit that reads the files as they are now; the shared fake facts
  // outlive every unit, as the constructor requires.
  std::unique_ptr<DataProc> Make() { return std::make_unique<DataProc>(program_, user_, &facts_); }

  // Created as a member before SetUp runs; an empty path means the temporary folder could not be
  // made, which SetUp asserts.
  TestFolder temp_{"dataproc"};
  std::string root_, program_, user_;
  FakeFacts facts_;
};

// Nothing is installed: even with no files at all, construction creates .local/share/pelmo under
// home.
TEST_F(DataProcTest, StartUpCreatesTheUserFolderWithMissingParents) {
  auto unit = Make();
  struct stat st;
  ASSERT_EQ(0, stat(user_.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DataProcTest, CompanyFile) {
  // Cases: the key is all text after the first "#", later "#" kept; text without "#" sets neither
  // key nor ID; a NUL byte ends the key, so the 17 given bytes yield "K1". A loaded key is also
  // the starting company ID.
  struct Case {
    std::string content;
    std::string expected;  // company key and company ID
  } cases[] = {
      {"CompanyID#ABC-123", "ABC-123"},
      {"ABC-123", ""},  // without "#" neither is set
      {"CompanyID#A#B", "A#B"},
      {std::string("CompanyID#K1\0rest", 17), "K1"},
  };
  // Every case rewrites cor.cfg and builds a fresh unit, since the file is read only at
  // construction.
  for (const Case& c : cases) {
    Program("config/cor.cfg", c.content);
    auto unit = Make();
    EXPECT_EQ(c.expected, unit->GetCompanyKey()) << c.content;
    EXPECT_EQ(c.expected, unit->GetCompanyId()) << c.content;
  }
}

// Empty command and company files count as missing: exactly two errors are logged, command file
// first and company file second, and config.cfg is still read afterwards.
TEST_F(DataProcTest, EmptyCommandAndCompanyFilesAreLoggedAndStartUpCompletes) {
  Program("data/CmdJson.xml", "");
  Program("config/cor.cfg", "");
  Program("config/config.cfg", kConfigCfg);
  ErrorLog log;
  auto unit = Make();
  std::vector<std::string> messages = log.messages();
  // Asserted rather than expected so the indexing below cannot run past the end.
  ASSERT_EQ(2u, messages.size());
  // The messages are compared word for word with the file path appended; any change of wording in
  // the unit must be made here too.
  EXPECT_EQ("Load webservice command file, file isn't exist: " + program_ + "data/CmdJson.xml",
            messages[0]);
  EXPECT_EQ("Company file is not exists." + program_ + "config/cor.cfg", messages[1]);
  EXPECT_EQ("", unit->BuildCommandInput("HostMachine.GetList"));
  EXPECT_EQ("", unit->GetCompanyKey());
  EXPECT_EQ("cloud.example", unit->GetSetting("urlhost"));
}

// A truncated array logs the corruption message first; more messages may follow, so only the first
// is checked.
TEST_F(DataProcTest, BrokenCommandFileIsLogged) {
  Program("data/CmdJson.xml", "{\"CMD\": [");
  ErrorLog log;
  auto unit = Make();
  std::vector<std::string> messages = log.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ("Json config file is corrupted, prase json failure." + program_ + "data/CmdJson.xml",
            messages[0]);
}

// Before SetCompanyId the company ID is the key read from cor.cfg, so the template's CompanyID
// receives "KEY".
TEST_F(DataProcTest, BuildCommandInputWritesTheCompanyId) {
  Install();
  auto unit = Make();
  EXPECT_EQ("KEY", GetXmlValue(unit->BuildCommandInput("HostMachine.GetList"), "CompanyID"));
  unit->SetCompanyId("42");
  // An empty ID is ignored, so "42" stays current for the next build.
  unit->SetCompanyId("");  // ignored
  std::string input = unit->BuildCommandInput("HostMachine.Edit");
  EXPECT_EQ("42", GetXmlValue(input, "i_Company"));
  // Only the company fields are written; the other placeholder stays as its literal text.
  EXPECT_EQ("%2", GetXmlValue(input, "s_HostIdentity"));
  EXPECT_EQ("", unit->BuildCommandInput("No.Such"));
}

// In memory config.cfg values win over config.json values of the same name, while names found only
// in config.json still show.
TEST_F(DataProcTest, ConfigCfgWinsOverConfigJsonUntilSaved) {
  Install();
  CreateUserFolderForTest();
  User("config.json", R"({"KEY": {"urlhost": ")" + Enc("user.example") + R"(", "LastUser": ")" +
                          Enc("bob") + R"("}})");
  auto unit = Make();
  EXPECT_EQ("cloud.example", unit->GetSetting("urlhost"));
  EXPECT_EQ("bob", unit->GetSetting("LastUser"));

  // Saving puts the value over config.cfg's in memory, and the service URL built afterwards
  // follows it at once.
  EXPECT_TRUE(unit->SaveUserConfig("urlhost", "saved.example"));
  EXPECT_EQ("saved.example", unit->GetSetting("urlhost"));
  EXPECT_EQ("http://saved.example:8080/Service.asmx", unit->GetServiceUrl());

  // The next start reads config.cfg first again.
  EXPECT_EQ("cloud.example", Make()->GetSetting("urlhost"));
}

// config.json and users.json hold one section per company key; saving under KEY must rewrite each
// file while keeping the OTHER section whole.
TEST_F(DataProcTest, SavingUnderOneCompanyKeepsTheOtherSection) {
  Install();
  CreateUserFolderForTest();
  const std::string other = R"({"LastUser": ")" + Enc("alice") + R"("})";
  User("config.json", R"({"OTHER": )" + other + R"(, "KEY": {}})");
  User("users.json", R"({"OTHER": [{"UserName": "alice", "UserPwd": ")" + Enc("pw") + R"("}]})");
  auto unit = Make();
  ASSERT_TRUE(unit->SaveUserConfig("LastUser", "bob"));
  unit->SaveUser("bob", "secret");

  // Switching cor.cfg and building a new unit reads the other section, proving both sections
  // survived the two saves.
  Program("config/cor.cfg", "CompanyID#OTHER");
  auto otherUnit = Make();
  EXPECT_EQ("alice", otherUnit->GetSetting("LastUser"));
  EXPECT_EQ((DataProc::TextMap{{"alice", "pw"}}), otherUnit->GetUserList());

  Program("config/cor.cfg", "CompanyID#KEY");
  auto again = Make();
  EXPECT_EQ("bob", again->GetSetting("LastUser"));
  EXPECT_EQ((DataProc::TextMap{{"bob", "secret"}}), again->GetUserList());
}

// A second SaveUser for a known name keeps the first password; only its enciphered form may reach
// the file.
TEST_F(DataProcTest, SaveUserKeepsTheFirstPasswordAndStoresItEnciphered) {
  Install();
  auto unit = Make();
  unit->SaveUser("bob", "first");
  unit->SaveUser("bob", "second");
  EXPECT_EQ((DataProc::TextMap{{"bob", "first"}}), unit->GetUserList());

  std::string file = ReadBytes(user_ + "users.json");
  // The clear password must appear nowhere in users.json, while its enciphered hex must.
  EXPECT_EQ(std::string::npos, file.find("first"));
  EXPECT_NE(std::string::npos, file.find(Enc("first")));
  // A fresh unit deciphers the stored value back to the first password.
  EXPECT_EQ((DataProc::TextMap{{"bob", "first"}}), Make()->GetUserList());
}

// Texts are kept as narrow bytes: the unit writes and reads them back unchanged instead of
// transcoding them.
TEST_F(DataProcTest, NarrowTextsKeepTheirBytesThroughTheUserFiles) {
  const std::string key = Utf8ToGbk("总店");    // a company key typed in Chinese
  const std::string name = Utf8ToGbk("李敏");  // a user name as the component holds it
  // An empty conversion result would make the test pass without testing anything, so both texts
  // are asserted first.
  ASSERT_FALSE(key.empty());
  ASSERT_FALSE(name.empty());
  Install();
  Program("config/cor.cfg", "CompanyID#" + key);
  auto unit = Make();
  ASSERT_EQ(key, unit->GetCompanyKey());
  unit->SaveUser(name, "pw");
  // A 10-byte name with an embedded NUL must round-trip whole, not be cut at the NUL.
  unit->SaveUser(std::string("nul\0inside", 10), "pw2");
  ASSERT_TRUE(unit->SaveUserConfig("LastUser", name));
  // The name's narrow bytes appear in users.json as they are, not escaped.
  EXPECT_NE(std::string::npos, ReadBytes(user_ + "users.json").find(name)) << "the name's bytes as they are";

  auto again = Make();
  EXPECT_EQ((DataProc::TextMap{{name, "pw"}, {std::string("nul\0inside", 10), "pw2"}}), again->GetUserList());
  EXPECT_EQ(name, again->GetSetting("LastUser"));
}

// Every "\n" of the written file must be preceded by "\r"; the loop visits each line end in turn.
TEST_F(DataProcTest, FilesAreWrittenWithWindowsLineEnds) {
  Install();
  auto unit = Make();
  ASSERT_TRUE(unit->SaveUserConfig("LastUser", "bob"));
  std::string file = ReadBytes(user_ + "config.json");
  ASSERT_NE(std::string::npos, file.find("\r\n"));
  for (size_t i = file.find('\n'); i != std::string::npos; i = file.find('\n', i + 1)) {
    ASSERT_EQ('\r', file[i - 1]) << "bare line end at " << i;
  }
}

// A folder standing in the file's place makes the write fail, yet the setting has already changed
// in memory.
TEST_F(DataProcTest, SaveUserConfigFailsWhenTheFileCannotBeWritten) {
  Install();
  auto unit = Make();
  mkdir((user_ + "config.json").c_str(), 0700);  // a folder in the file's place
  EXPECT_FALSE(unit->SaveUserConfig("LastUser", "bob"));
  EXPECT_EQ("bob", unit->GetSetting("LastUser"));
}

// The CommandKey setting of config.cfg replaces the default key at construction, both for
// deciphering config.json and for enciphering users.json.
TEST_F(DataProcTest, CommandKeyComesFromConfigCfg) {
  Install();
  Program("config/config.cfg", R"({"urlhost": "h", "CommandKey": "OTHERKEY"})");
  CreateUserFolderForTest();
  User("config.json", R"({"KEY": {"LastUser": ")" + DesEncryptToHex("bob", "OTHERKEY") + R"("}})");
  auto unit = Make();
  // CommandKey() is process-wide, which is why TearDown resets it after this test.
  EXPECT_EQ("OTHERKEY", CommandKey());
  EXPECT_EQ("bob", unit->GetSetting("LastUser"));
  unit->SaveUser("ann", "pw");
  EXPECT_NE(std::string::npos,
            ReadBytes(user_ + "users.json").find(DesEncryptToHex("pw", "OTHERKEY")));
}

// A kUserFirst unit with no cor.cfg of the user's falls back to the program's key.
TEST_F(DataProcTest, ClientKeepsTheKeyItSetsInTheUserFolder) {
  Install();
  auto client = std::make_unique<DataProc>(program_, user_, &facts_, CompanyKeyPlace::kUserFirst);
  EXPECT_EQ("KEY", client->GetCompanyKey()) << "without a key of the user's, the program's";
  // Writes the user's cor.cfg and, since this program folder is writable by the test's user, the
  // program's as well; the company ID becomes "0".
  client->SetCompanyKey("MINE");
  EXPECT_EQ("CompanyID#MINE", ReadBytes(user_ + "cor.cfg"));
  EXPECT_EQ("CompanyID#MINE", ReadBytes(program_ + "config/cor.cfg")) << "a program folder this user may write follows";
  EXPECT_EQ("0", client->GetCompanyId());

  // After the program's key changes, a new client unit still reads its own file, while a kProgram
  // unit reads only the program's.
  Program("config/cor.cfg", "CompanyID#OFFICE");  // the administrator's key
  EXPECT_EQ("MINE", std::make_unique<DataProc>(program_, user_, &facts_, CompanyKeyPlace::kUserFirst)->GetCompanyKey());
  // The host service reads the office's key, never a user's.
  EXPECT_EQ("OFFICE", Make()->GetCompanyKey());

  // Without a program file it may write, the user's file alone keeps the key.
  std::filesystem::remove_all(program_ + "config");
  // A file named config makes the program's cor.cfg unwritable; SetCompanyKey still writes the
  // user's file and resets the ID.
  WriteBytes(program_ + "config", "not a folder");
  auto again = std::make_unique<DataProc>(program_, user_, &facts_, CompanyKeyPlace::kUserFirst);
  again->SetCompanyKey("OTHER");
  EXPECT_EQ("CompanyID#OTHER", ReadBytes(user_ + "cor.cfg"));
  EXPECT_EQ("0", again->GetCompanyId());
}

// SetCompanyKey rewrites the program's cor.cfg, keeps the new key, sets the ID to "0" and saves
// LastCompanyID as empty.
TEST_F(DataProcTest, SetCompanyKeyRewritesTheCompanyFile) {
  Install();
  auto unit = Make();
  unit->SetCompanyKey("NEW");
  EXPECT_EQ("CompanyID#NEW", ReadBytes(program_ + "config/cor.cfg"));
  EXPECT_EQ("NEW", unit->GetCompanyKey());
  EXPECT_EQ("0", unit->GetCompanyId());
  // The empty saved LastCompanyID still yields "0" here, unlike a unit with no saved value at all,
  // which answers "".
  EXPECT_EQ("0", unit->LoadLastCompanyId());  // the saved LastCompanyID is empty

  // A new unit takes its starting ID from the new key; saving and then loading LastCompanyID makes
  // "77" current.
  auto next = Make();
  EXPECT_EQ("NEW", next->GetCompanyId());
  EXPECT_TRUE(next->SaveUserConfig("LastCompanyID", "77"));
  EXPECT_EQ("77", next->LoadLastCompanyId());
  EXPECT_EQ("77", next->GetCompanyId());
}

// With LastCompanyID absent the answer is "" and the ID loaded from cor.cfg stays current.
TEST_F(DataProcTest, LoadLastCompanyIdWithoutSettingIsEmpty) {
  Install();
  auto unit = Make();
  EXPECT_EQ("", unit->LoadLastCompanyId());
  EXPECT_EQ("KEY", unit->GetCompanyId());
}

// Port 80 is left out of page URLs but kept in the service URL; a missing host or path gives ""
// for that page, while the service URL is always built, even with an empty host.
TEST_F(DataProcTest, PageUrls) {
  struct Case {
    std::string config;
    std::string login, main, service;
  } cases[] = {
      {R"({"urlhost": "h", "urlport": "80", "LoginUrlPath": "/l.html", "MainUrlPath": "/m.html"})",
       "http://h/l.html", "http://h/m.html", "http://h:80/Service.asmx"},
      {R"({"urlhost": "h", "urlport": "8080", "LoginUrlPath": "/l.html", "MainUrlPath": "/m.html"})",
       "http://h:8080/l.html", "http://h:8080/m.html", "http://h:8080/Service.asmx"},
      {R"({"urlhost": "h", "urlport": "8080", "MainUrlPath": "/m.html"})", "",
       "http://h:8080/m.html", "http://h:8080/Service.asmx"},
      {R"({"urlport": "8080", "LoginUrlPath": "/l.html"})", "", "", "http://:8080/Service.asmx"},
  };
  for (const Case& c : cases) {
    Program("config/config.cfg", c.config);
    auto unit = Make();
    EXPECT_EQ(c.login, unit->GetLoginUrl()) << c.config;
    EXPECT_EQ(c.main, unit->GetMainUrl()) << c.config;
    EXPECT_EQ(c.service, unit->GetServiceUrl()) << c.config;
  }
}

// An empty scheme falls back to http just as an absent one does; a relative certificate path is
// joined to the program folder, while an absolute one is kept.
TEST_F(DataProcTest, CloudSchemeAndPinnedCertificate) {
  struct Case {
    std::string config;
    std::string service, certificate;
  } cases[] = {
      {R"({"urlhost": "h", "urlport": "8083"})", "http://h:8083/Service.asmx", ""},
      {R"({"urlscheme": "", "urlhost": "h", "urlport": "8083", "CloudCertificate": ""})",
       "http://h:8083/Service.asmx", ""},
      {R"({"urlscheme": "https", "urlhost": "h", "urlport": "443", "CloudCertificate": "config/cloud.pem"})",
       "https://h:443/Service.asmx", "<program>config/cloud.pem"},
      {R"({"urlscheme": "https", "urlhost": "h", "urlport": "443", "CloudCertificate": "/etc/vantu/cloud.pem"})",
       "https://h:443/Service.asmx", "/etc/vantu/cloud.pem"},
  };
  for (const Case& c : cases) {
    Program("config/config.cfg", c.config);
    auto unit = Make();
    EXPECT_EQ(c.service, unit->GetServiceUrl()) << c.config;
    std::string certificate = c.certificate;
    // rfind at position 0 tests for the marker prefix; 9 is the length of "<program>".
    if (certificate.rfind("<program>", 0) == 0) certificate = program_ + certificate.substr(9);
    EXPECT_EQ(certificate, unit->GetCloudCertificateFile()) << c.config;
  }
}

// The console user writes config.json; the settings that steer the root
// host service come from the program's config.cfg alone.
TEST_F(DataProcTest, SettingsOfTheProgramAreNeverTakenFromTheUsersFile) {
  // No Install(): the files are written here with a config.cfg that lacks scheme and certificate,
  // so only config.json could supply them.
  CreateUserFolderForTest();
  User("config.json", R"({"KEY": {"urlscheme": ")" + Enc("https") + R"(", "CloudCertificate": ")" +
                          Enc("/home/u/mine.pem") + R"(", "MaxOfflineAccounts": ")" + Enc("100000") + R"("}})");
  Program("data/CmdJson.xml", kCommandFile);
  Program("config/cor.cfg", "CompanyID#KEY");
  Program("config/config.cfg", R"({"urlhost": "h", "urlport": "8083"})");
  auto unit = Make();
  // GetSetting merges config.json and shows the user's value, while GetProgramSetting reads
  // config.cfg alone.
  EXPECT_EQ("100000", unit->GetSetting("MaxOfflineAccounts")) << "the merged settings still have it";
  EXPECT_EQ("", unit->GetProgramSetting("MaxOfflineAccounts"));
  EXPECT_EQ("http://h:8083/Service.asmx", unit->GetServiceUrl());
  EXPECT_EQ("", unit->GetCloudCertificateFile());
  // Even a saved scheme goes only to config.json and does not reach the service URL.
  unit->SaveUserConfig("urlscheme", "https");
  EXPECT_EQ("http://h:8083/Service.asmx", unit->GetServiceUrl());

  Program("config/config.cfg",
          R"({"urlscheme": "https", "urlhost": "h", "urlport": "443", "CloudCertificate": "/etc/vantu/cloud.pem",
              "MaxOfflineAccounts": 20})");
  // The number 20 in config.cfg is read as the text "20".
  auto configured = Make();
  EXPECT_EQ("20", configured->GetProgramSetting("MaxOfflineAccounts"));
  EXPECT_EQ("https://h:443/Service.asmx", configured->GetServiceUrl());
  EXPECT_EQ("/etc/vantu/cloud.pem", configured->GetCloudCertificateFile());
}

// Before any save IsHost is absent and the missing LastPort gives port 0; after the saves the port
// text is parsed to a number.
TEST_F(DataProcTest, LastHostAndHostMachineFlag) {
  Install();
  auto unit = Make();
  EXPECT_FALSE(unit->IsHostMachine());
  EXPECT_EQ(0, unit->GetLastHost().port);
  unit->SaveUserConfig("LastIP", "10.0.0.7");
  unit->SaveUserConfig("LastPort", "8136");
  unit->SaveUserConfig("lastIdentity", "ABC");
  unit->SaveUserConfig("IsHost", "1");
  HostRecord last = unit->GetLastHost();
  EXPECT_EQ("10.0.0.7", last.ip);
  EXPECT_EQ(8136, last.port);
  EXPECT_EQ("ABC", last.identity);
  EXPECT_TRUE(unit->IsHostMachine());
}

// Items: the own identity with flag 0, OTHER with flag 1 and two addresses around an empty one, a
// flag-2 item, and an item without flag or identity whose port is "x". Only OTHER's two addresses
// and the flagless item are listed.
TEST_F(DataProcTest, ParseHostList) {
  Install();
  auto unit = Make();
  const std::string own = unit->GetHostIdentity();
  const std::string result =
      "<DOC><Output>"
      "<Item><s_HostIdentity>" + own + "</s_HostIdentity><i_VerifyFlag>0</i_VerifyFlag>"
      "<s_HostIP>192.168.1.5</s_HostIP><s_HostPort>8136</s_HostPort>"
      "<s_Dept>\xC9\xCF\xBA\xA3 Sales</s_Dept><s_ApplyPerson>Li</s_ApplyPerson>"
      "<s_ApplyPersonPhone>555</s_ApplyPersonPhone><s_Memo>m</s_Memo></Item>"
      "<Item><s_HostIdentity>OTHER</s_HostIdentity><i_VerifyFlag>1</i_VerifyFlag>"
      "<s_HostIP>10.0.0.1,,10.0.0.2</s_HostIP><s_HostPort>5000</s_HostPort></Item>"
      "<Item><i_VerifyFlag>2</i_VerifyFlag><s_HostIP>10.9.9.9</s_HostIP>"
      "<s_HostPort>1</s_HostPort></Item>"
      "<Item><s_HostIP>10.0.0.3</s_HostIP><s_HostPort>x</s_HostPort></Item>"
      "</Output></DOC>";
  // Three records are expected: the empty address between the commas makes none, and the flagless
  // item's port "x" becomes 0.
  std::vector<HostRecord> hosts = unit->ParseHostList(result);
  ASSERT_EQ(3u, hosts.size());
  EXPECT_EQ("10.0.0.1", hosts[0].ip);
  EXPECT_EQ("10.0.0.2", hosts[1].ip);
  EXPECT_EQ(5000, hosts[0].port);
  EXPECT_EQ(5000, hosts[1].port);
  EXPECT_EQ("OTHER", hosts[1].identity);
  EXPECT_EQ("10.0.0.3", hosts[2].ip);  // no verify flag: listed
  EXPECT_EQ(0, hosts[2].port);
  EXPECT_EQ("", hosts[2].identity);

  HostApplyInfo mine = unit->GetHostApplyInfo();
  EXPECT_EQ(0, mine.verifyFlag);
  EXPECT_EQ("Li", mine.applicant);
  // The department's bytes are kept exactly as they came in the result.
  EXPECT_EQ("\xC9\xCF\xBA\xA3 Sales", mine.department);  // GBK text as it came
  EXPECT_EQ("555", mine.phone);
  EXPECT_EQ("m", mine.memo);

  // A list without this machine resets the entry; a broken one keeps it.
  unit->ParseHostList(result);
  EXPECT_TRUE(unit->ParseHostList("<DOC><Item>").empty());
  EXPECT_EQ("Li", unit->GetHostApplyInfo().applicant);
  // A well-formed list without this machine resets the own entry, so its flag returns to -2.
  unit->ParseHostList("<DOC><Item><s_HostIdentity>X</s_HostIdentity></Item></DOC>");
  EXPECT_EQ(-2, unit->GetHostApplyInfo().verifyFlag);
}

// The identity is the MD5 hex of "CPU:" + CPU answer + "_HD:" + disk answer. Once computed it is
// cached, so a later disk change is not seen and each fact is asked exactly once.
TEST_F(DataProcTest, HostIdentityIsComputedOnceFromCpuAndDisk) {
  Install();
  auto unit = Make();
  const std::string identity = unit->GetHostIdentity();
  EXPECT_EQ(Md5ToHex("CPU:BFEBFBFF000306A9_HD:E2F94D58-A3C0-4B4F-BDE0-A376FE7E95A6"), identity);
  facts_.disk = "CHANGED";
  EXPECT_EQ(identity, unit->GetHostIdentity());
  EXPECT_EQ(1, facts_.diskCalls);
  EXPECT_EQ(1, facts_.cpuCalls);
}

// Both answers come straight from the fake facts, with no file installed.
TEST_F(DataProcTest, MachineFactsComeFromTheFacts) {
  auto unit = Make();
  EXPECT_EQ((std::vector<std::string>{"192.168.1.10"}), unit->GetAdapterAddresses());
  EXPECT_EQ("office-pc", unit->GetHostName());
}

// Files of the wrong content: start-up completes and what can be read is read.
TEST_F(DataProcTest, BadInputIsSurvived) {
  const std::string goodUsers =
      R"({"KEY": [{"UserName": "ok", "UserPwd": ")" + Enc("pw") + R"("}]})";
  struct Case {
    std::string file;     // relative to the root folder
    std::string content;  // "" with missing = true: no file
    bool missing;
    std::function<void(DataProc&)> check;
  } cases[] = {
      {"program/data/CmdJson.xml", "", true,
       [](DataProc& u) { EXPECT_EQ("", u.BuildCommandInput("HostMachine.GetList")); }},
      {"program/data/CmdJson.xml", "[1, 2]", false,
       [](DataProc& u) { EXPECT_EQ("", u.BuildCommandInput("HostMachine.GetList")); }},
      {"program/data/CmdJson.xml", "42", false,
       [](DataProc& u) { EXPECT_EQ("", u.BuildCommandInput("HostMachine.GetList")); }},
      {"program/data/CmdJson.xml", R"({"CMD": 5, "RTN": {"a": 1}})", false,
       [](DataProc& u) { EXPECT_EQ("", u.BuildCommandInput("HostMachine.GetList")); }},
      {"program/data/CmdJson.xml",
       R"({"CMD": [7, {"CmdName": {}, "CmdXml": "<a/>"}, {"CmdName": "B", "CmdXml": ["x"]},
                   {"CmdName": "C", "CmdXml": "<DOC><CompanyID/></DOC>"}]})",
       false,
       [](DataProc& u) {
         // Items that are not objects, or whose name or template is not a string, are skipped,
         // while later valid items still load.
         EXPECT_EQ("", u.BuildCommandInput("B"));
         EXPECT_EQ("KEY", GetXmlValue(u.BuildCommandInput("C"), "CompanyID"));
       }},
      {"program/config/config.cfg", "", true,
       [](DataProc& u) {
         // Without config.cfg the host and port are empty, and config.json is not read either, so
         // the saved user is gone too.
         EXPECT_EQ("http://:/Service.asmx", u.GetServiceUrl());
         EXPECT_EQ("", u.GetSetting("LastUser"));  // config.json is not read either
       }},
      {"program/config/config.cfg", "not json", false,
       [](DataProc& u) { EXPECT_EQ("", u.GetSetting("LastUser")); }},
      {"program/config/config.cfg", R"(["urlhost", "h"])", false,
       [](DataProc& u) { EXPECT_EQ("", u.GetSetting("urlhost")); }},
      {"program/config/config.cfg",
       R"({"urlhost": {"a": 1}, "urlport": 8083, "IsHost": true, "x": [1], "n": null,
           "MainUrlPath": "/m"} // comment)",
       false,
       [](DataProc& u) {
         // A trailing comment still parses; an object value is ignored, a number becomes its text
         // and a boolean becomes "true".
         EXPECT_EQ("", u.GetSetting("urlhost"));
         EXPECT_EQ("8083", u.GetSetting("urlport"));
         EXPECT_EQ("true", u.GetSetting("IsHost"));
         EXPECT_EQ("", u.GetSetting("x"));
         // This config.cfg parsed, so config.json was read and its value shows.
         EXPECT_EQ("bob", u.GetSetting("LastUser"));
       }},
      {"home/.local/share/pelmo/config.json", "", false,
       [](DataProc& u) { EXPECT_EQ("", u.GetSetting("LastUser")); }},
      {"home/.local/share/pelmo/config.json", "[]", false,
       [](DataProc& u) {
         // A top-level array counts as unparsable, and the next save replaces the bad file.
         EXPECT_EQ("", u.GetSetting("LastUser"));
         EXPECT_TRUE(u.SaveUserConfig("LastUser", "x"));  // replaces the bad file
       }},
      {"home/.local/share/pelmo/config.json", R"({"KEY": ["a"]})", false,
       [](DataProc& u) { EXPECT_EQ("", u.GetSetting("LastUser")); }},
      {"home/.local/share/pelmo/config.json",
       R"({"KEY": {"a": 5, "b": {}, "c": null, "LastUser": ")" + Enc("bob") + R"("}})", false,
       [](DataProc& u) {
         // Only string values are deciphered; numbers, objects and null are dropped without losing
         // the string next to them.
         EXPECT_EQ("bob", u.GetSetting("LastUser"));
         EXPECT_EQ("", u.GetSetting("a"));
       }},
      {"home/.local/share/pelmo/config.json", R"({"KEY": )" + Nested(2000) + "}", false,
       [](DataProc& u) { EXPECT_EQ("", u.GetSetting("LastUser")); }},
      {"home/.local/share/pelmo/users.json", R"({"KEY": )" + Nested(2000) + "}", false,
       [](DataProc& u) { EXPECT_TRUE(u.GetUserList().empty()); }},
      {"program/data/CmdJson.xml", R"({"CMD": )" + Nested(2000) + "}", false,
       [](DataProc& u) { EXPECT_EQ("", u.BuildCommandInput("HostMachine.GetList")); }},
      {"home/.local/share/pelmo/users.json", "7", false,
       [](DataProc& u) { EXPECT_TRUE(u.GetUserList().empty()); }},
      {"home/.local/share/pelmo/users.json", R"({"KEY": {"UserName": "x"}})", false,
       [](DataProc& u) {
         // A company section that is an object instead of an array gives no users, yet saving
         // still works and leaves exactly one.
         EXPECT_TRUE(u.GetUserList().empty());
         u.SaveUser("new", "pw");
         EXPECT_EQ(1u, u.GetUserList().size());
       }},
      {"home/.local/share/pelmo/users.json",
       R"({"KEY": [5, {"UserName": 3, "UserPwd": "00"}, {"UserName": "y", "UserPwd": {}},
                   {"UserName": "ok", "UserPwd": ")" + Enc("pw") + R"("}]})",
       false,
       [](DataProc& u) { EXPECT_EQ((DataProc::TextMap{{"ok", "pw"}}), u.GetUserList()); }},
  };
  // The installed and user files are rewritten on each pass because an earlier case may have
  // removed or replaced one of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.content);
    Install();
    CreateUserFolderForTest();
    User("config.json", R"({"KEY": {"LastUser": ")" + Enc("bob") + R"("}})");
    User("users.json", goodUsers);
    const std::string path = root_ + "/" + c.file;
    if (c.missing) {
      // Removing the file makes this case read it as missing.
      std::remove(path.c_str());
    } else {
      WriteBytes(path, c.content);
    }
    auto unit = Make();
    c.check(*unit);
  }
}

// Only a regular file no larger than 1 MiB is read; every other case, a link to a good file
// included, reads as missing.
TEST_F(DataProcTest, UserFilesThatAreNotSmallRegularFilesReadAsMissing) {
  const std::string good = R"({"KEY": {"LastUser": ")" + Enc("bob") + R"("}})";
  const std::string elsewhere = root_ + "/elsewhere.json";
  WriteBytes(elsewhere, good);
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> place;
    const char* lastUser;
  } cases[] = {
      {"a regular file", [&](const std::string& path) { WriteBytes(path, good); }, "bob"},
      {"larger than 1 MiB",
       [&](const std::string& path) { WriteBytes(path, good + std::string(1 << 20, ' ')); }, ""},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }, ""},
      {"a link to a good file",
       [&](const std::string& path) { ASSERT_EQ(0, symlink(elsewhere.c_str(), path.c_str())); }, ""},
      {"a folder", [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); }, ""},
  };
  Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The user folder is recreated for every case, since some cases leave a FIFO, a link or a
    // folder behind.
    std::filesystem::remove_all(user_);
    CreateUserFolderForTest();
    c.place(user_ + "config.json");
    EXPECT_EQ(c.lastUser, Make()->GetSetting("LastUser"));
  }
  // The file the link pointed to must be left unchanged.
  EXPECT_EQ(good, ReadBytes(elsewhere));
}

// The host service reads the console user's files as root: links in the
// user's folders must never take its work to a file of the system.
class DataProcForUserTest : public DataProcTest {
 protected:
  // A user ID without an account; acting for it needs only root.
  static constexpr uid_t kUser = 4321;

  void SetUp() override {
    // Acting for another user and chown need root, so the whole fixture is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
    DataProcTest::SetUp();
    // Home belongs to the acted user, so the folder is not refused as another user's.
    ASSERT_EQ(0, chown((root_ + "/home").c_str(), kUser, kUser));
    account_.uid = kUser;
    account_.gid = kUser;
    account_.name = "ann";
    account_.home = root_ + "/home";
    system_ = root_ + "/system";
    ASSERT_EQ(0, mkdir(system_.c_str(), 0755));
    // Files of the system that would even parse as the user's.
    systemConfig_ = R"({"KEY": {"LastUser": ")" + Enc("root") + R"("}})";
    systemUsers_ = R"({"KEY": [{"UserName": "root", "UserPwd": ")" + Enc("pw") + R"("}]})";
    WriteBytes(system_ + "/config.json", systemConfig_);
    WriteBytes(system_ + "/users.json", systemUsers_);
    Install();
  }

  // The constructing thread acts for account_ only inside the scope; the unit opens the user
  // folder for that user then, and later saves go through that open folder.
  std::unique_ptr<DataProc> MakeForUser() {
    ActingUserScope acting(account_);
    return Make();
  }

  // The system files must hold their first bytes, no pelmo folder may appear under the system
  // folder, and that folder must still belong to root with mode 0755.
  void ExpectSystemUntouched() {
    EXPECT_EQ(systemConfig_, ReadBytes(system_ + "/config.json"));
    EXPECT_EQ(systemUsers_, ReadBytes(system_ + "/users.json"));
    EXPECT_FALSE(std::filesystem::exists(system_ + "/pelmo"));
    struct stat st;
    ASSERT_EQ(0, stat(system_.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0755u, st.st_mode & 0777);
  }

  UserAccount account_;
  std::string system_, systemConfig_, systemUsers_;
};

// With share a link to the system folder, the user folder is refused: reads give nothing,
// SaveUserConfig fails and SaveUser does nothing that can be seen.
TEST_F(DataProcForUserTest, AUserFolderReachedThroughALinkIsRefused) {
  ASSERT_EQ(0, mkdir((root_ + "/home/.local").c_str(), 0700));
  ASSERT_EQ(0, chown((root_ + "/home/.local").c_str(), kUser, kUser));
  ASSERT_EQ(0, symlink(system_.c_str(), (root_ + "/home/.local/share").c_str()));
  auto unit = MakeForUser();
  EXPECT_EQ("", unit->GetSetting("LastUser"));
  EXPECT_TRUE(unit->GetUserList().empty());
  EXPECT_FALSE(unit->SaveUserConfig("LastUser", "bob"));
  unit->SaveUser("bob", "pw");
  ExpectSystemUntouched();
}

// Links in place of the user files read as missing; saving replaces them rather than writing
// through, and a new unit then reads the saved value.
TEST_F(DataProcForUserTest, UserFilesThatAreLinksAreNeitherReadNorFollowed) {
  CreateUserFolderForTest();
  ASSERT_EQ(0, symlink((system_ + "/config.json").c_str(), (user_ + "config.json").c_str()));
  ASSERT_EQ(0, symlink((system_ + "/users.json").c_str(), (user_ + "users.json").c_str()));
  auto unit = MakeForUser();
  EXPECT_EQ("", unit->GetSetting("LastUser"));
  EXPECT_TRUE(unit->GetUserList().empty());
  EXPECT_TRUE(unit->SaveUserConfig("LastUser", "bob"));
  unit->SaveUser("bob", "pw");
  ExpectSystemUntouched();
  EXPECT_EQ("bob", MakeForUser()->GetSetting("LastUser"));
}

// Saves run on a thread that acts for nobody; every created folder and file must still belong to
// kUser and have no group or other permission bits.
TEST_F(DataProcForUserTest, FilesSavedFromAnyThreadBelongToTheUser) {
  auto unit = MakeForUser();
  // Saved on a thread that acts for nobody, as the component's workers do.
  std::thread([&] {
    EXPECT_TRUE(unit->SaveUserConfig("LastUser", "bob"));
    unit->SaveUser("bob", "pw");
  }).join();
  for (const std::string& path : {root_ + "/home/.local", user_, user_ + "config.json", user_ + "users.json"}) {
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
    EXPECT_EQ(kUser, st.st_uid) << path;
    EXPECT_EQ(0u, st.st_mode & 077) << path;
  }
}

// Uses the real install folder: every listed command must have a template, each listed field must
// exist in it, and CompanyID elements receive the installed key.
TEST_F(DataProcTest, InstalledFilesHoldEveryCommand) {
  auto unit = std::make_unique<DataProc>(std::string(VANTU_SOURCE_DIR) + "/install/", user_, &facts_);
  EXPECT_EQ("DEMO-KEY", unit->GetCompanyKey());
  EXPECT_EQ("http://127.0.0.1:8083/Service.asmx", unit->GetServiceUrl());
  EXPECT_EQ("http://127.0.0.1:8083/login.html", unit->GetLoginUrl());
  EXPECT_EQ("http://127.0.0.1:8083/main.html", unit->GetMainUrl());
  EXPECT_EQ(kDefaultCommandKey, unit->GetSetting(kCommandKeySetting));

  const std::vector<std::string> list = {"i_Company", "i_LoginID", "PageIndex"};
  const std::map<std::string, std::vector<std::string>> commands = {
      {"Company.GetCompanyIdByKey", {"s_CompanyKey"}},
      {"HostMachine.Edit", {"i_Company", "s_HostIdentity", "s_HostIP", "s_HostPort"}},
      {"HostMachine.CheckExists", {"i_Company", "s_HostIdentity"}},
      {"HostMachine.GetList", {"CompanyID"}},
      {"HostMachine.Add",
       {"s_ApplyPerson", "s_Dept", "s_ApplyPersonPhone", "s_Memo", "s_HostIdentity", "s_HostIP",
        "s_HostPort", "s_Name"}},
      {"Letter.GetPWDWrite", {"iCompany", "sUserName", "sName", "sShopName", "sPhone", "sRemark"}},
      {"TimeConfig.GetTimeConfig", {"CompanyID"}},
      {"User.GetPhoto", {"iCompany", "sUserName"}},
      {"CommonConfig.GetList", {"CompanyID", "ItemCode"}},
      {"RegionConfig.GetList", {"CompanyID", "ItemCode"}},
      {"Terminal_GetRentHouseListByXY", list},
      {"Terminal_GetSaleHouseListByXY", list},
      {"Terminal_GetRentCustomerList", list},
      {"Terminal_GetSaleCustomerList", list},
      {"Terminal_GetAccessFlag", {}},
  };
  for (const auto& command : commands) {
    const std::string input = unit->BuildCommandInput(command.first);
    ASSERT_FALSE(input.empty()) << command.first;
    for (const std::string& field : command.second) {
      // FillXmlFields followed by GetXmlValue gives "v" only when the template has that element.
      EXPECT_EQ("v", GetXmlValue(FillXmlFields(input, {{field, "v"}}), field))
          << command.first << " lacks " << field;
    }
    // Only templates that contain a CompanyID element are checked for the key.
    if (input.find("<CompanyID>") != std::string::npos) {
      EXPECT_EQ("DEMO-KEY", GetXmlValue(input, "CompanyID")) << command.first;
    }
  }
}

}  // namespace
}  // namespace vantu
