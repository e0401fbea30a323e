// The files the data process unit (DataProc) loads at construction: the
// command templates data/CmdJson.xml, the command index data/CmdId.idx, the
// company file config/cor.cfg, the settings config/config.cfg, and the
// user's config.json and users.json. An input is one of those files: its
// first line names it ("config.json"), the rest is its content; the other
// files are the usual ones. The unit then answers its getters, fills the
// command templates, and remembers a user.
// Properties: loading never fails loudly; the remembered users read back
// from the users.json the unit writes are the users it held.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "config/DataProc.h"
#include "document/CommandKey.h"
#include "fuzz/FixedMachineFacts.h"
#include "fuzz/FuzzSupport.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

FixedMachineFacts gFacts;
std::unique_ptr<TestFolder> gFolder;

const std::map<std::string, std::string>& UsualFiles() {
  static const std::map<std::string, std::string> files = {
      {"data/CmdJson.xml",
       "{\"CMD\":[{\"CmdName\":\"HostMachine.GetList\",\"CmdXml\":\"<?xml version=\\\"1.0\\\" encoding=\\\"utf-8\\\" "
       "?><DOC><Input><CompanyID></CompanyID></Input></DOC>\"}],\"RTN\":[]}"},
      {"data/CmdId.idx", "Company.GetCompanyIdByKey\r\nHostMachine.GetList\r\n"},
      {"config/cor.cfg", "CompanyID#DEMO-KEY"},
      {"config/config.cfg", "{\"urlhost\":\"127.0.0.1\",\"urlport\":\"8083\",\"LoginUrlPath\":\"/login.html\"}"},
  };
  return files;
}

// Where each file the first line may name lives.
const std::map<std::string, std::string>& FilePlaces() {
  static const std::map<std::string, std::string> places = {
      {"CmdJson.xml", "data/CmdJson.xml"}, {"CmdId.idx", "data/CmdId.idx"},
      {"cor.cfg", "config/cor.cfg"},       {"config.cfg", "config/config.cfg"},
      {"config.json", "user/config.json"}, {"users.json", "user/users.json"},
  };
  return places;
}

void WriteFile(const std::string& relative, const std::string& content) {
  std::ofstream(gFolder->path() + "/" + relative, std::ios::binary | std::ios::trunc) << content;
}

void ResetFiles() {
  std::error_code ignored;
  std::filesystem::remove(gFolder->path() + "/user/config.json", ignored);
  std::filesystem::remove(gFolder->path() + "/user/users.json", ignored);
  for (const auto& file : UsualFiles()) WriteFile(file.first, file.second);
  SetCommandKey(std::string());  // the key a config.cfg may have set
}

std::unique_ptr<DataProc> LoadUnit() {
  return std::make_unique<DataProc>(gFolder->path() + "/", gFolder->path() + "/user/", &gFacts);
}

void UseUnit(DataProc& unit) {
  unit.GetCompanyId();
  unit.GetServiceUrl();
  unit.GetCloudCertificateFile();
  unit.GetLoginUrl();
  unit.GetMainUrl();
  unit.GetLastHost();
  unit.IsHostMachine();
  unit.LoadLastCompanyId();
  for (const char* command : {"HostMachine.GetList", "Company.GetCompanyIdByKey", "HostMachine.Edit"}) {
    unit.BuildCommandInput(command);
  }
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace vantu;
  QuietLogs();
  gFolder = std::make_unique<TestFolder>("fuzz-config");
  std::filesystem::create_directories(gFolder->path() + "/data");
  std::filesystem::create_directories(gFolder->path() + "/config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  if (lineEnd == std::string::npos) return 0;
  const auto place = FilePlaces().find(input.substr(0, lineEnd));
  if (place == FilePlaces().end()) return -1;  // not an input of this target: not kept

  ResetFiles();
  std::unique_ptr<DataProc> unit = LoadUnit();  // makes the user folder
  WriteFile(place->second, input.substr(lineEnd + 1));
  unit = LoadUnit();
  UseUnit(*unit);

  unit->SaveUser("fuzz", "secret");
  const DataProc::TextMap users = unit->GetUserList();
  unit.reset();
  FUZZ_CHECK(LoadUnit()->GetUserList() == users);
  return 0;
}
