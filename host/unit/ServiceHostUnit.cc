#include "host/unit/ServiceHostUnit.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <glog/logging.h>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "host/store/OfflineService.h"
#include "host/unit/EarlierDatabase.h"
#include "host/unit/HostServiceProc.h"
#include "platform/ConsoleUser.h"
#include "platform/OwnedFolder.h"
#include "platform/ServiceManager.h"
#include "platform/UserFolders.h"

namespace vantu {
namespace {

// Logs, at ERROR, errno's reason and what serves instead (when not null).
void LogRefusedFolder(const std::string& folder, const char* instead) {
  const int error = errno;
  LOG(ERROR) << "Data folder not usable (refused or cannot be made): " << folder << " ("
             << std::strerror(error) << ")" << (instead != nullptr ? std::string("; ") + instead : std::string());
}

// The process's data process unit and cloud client, made acting for the
// console user when there is one, and that user's folder (made when
// missing): not open when nobody is logged in at the console (path() empty)
// or the folder is refused (path() the folder, errno the reason).
OwnedFolder MakeProcessObjects(DataProc** dataProc, WebServiceClient** cloudClient) {
  std::optional<ConsoleUser> user = FindConsoleUser();
  if (!user) {
    *dataProc = DataProc::Instance();
    *cloudClient = WebServiceClient::Instance();
    return OwnedFolder();
  }
  UserAccount account;
  account.uid = user->uid;
  account.gid = user->gid;
  account.name = user->name;
  account.home = user->home;
  ActingUserScope acting(account);
  *dataProc = DataProc::Instance();
  *cloudClient = WebServiceClient::Instance();
  return OwnedFolder::Open(LocalAppDataFolder() + kUserSubfolder, true);
}

// The data folder as described in the header, given the console user's
// folder; not open when the working directory is to serve.
OwnedFolder ChooseDataFolder(OwnedFolder userFiles) {
  const std::string state = StateFolderFromEnvironment();
  if (!userFiles.IsOpen() && !userFiles.path().empty()) {
    // Its settings are not read then; under systemd the data stay where they are.
    LogRefusedFolder(userFiles.path(), state.empty() ? "the working directory serves instead" : nullptr);
  }
  if (state.empty()) {
    // In the foreground: the console user's folder holds the data too.
    if (userFiles.IsOpen()) userFiles.SetMode(0700);  // also when it existed before
    return userFiles;
  }
  // Under systemd: the state folder, whoever is logged in, so that the
  // accounts stay where they are from one start to the next.
  OwnedFolder stateFiles = OwnedFolder::Open(state, false);
  if (!stateFiles.IsOpen()) {
    LogRefusedFolder(state, "the working directory serves instead");
    return OwnedFolder();
  }
  if (userFiles.IsOpen()) MoveEarlierDatabase(userFiles, stateFiles);
  return stateFiles;
}

class ServiceHostUnit final : public HostUnit {
 public:
  ServiceHostUnit() {
    HostServiceProc::Options options;
    options.dataFiles = ChooseDataFolder(MakeProcessObjects(&options.dataProc, &options.cloudClient));
    if (!options.dataFiles.IsOpen()) {
      options.dataFiles = OwnedFolder::Open("", false);
      if (!options.dataFiles.IsOpen()) LogRefusedFolder("./", nullptr);
    }
    options.store = OfflineService::Instance();
    // The host's key never lives in a console user's folder, nor in a state
    // folder that was refused: beside the data under systemd, else in the
    // working directory.
    const std::string state = StateFolderFromEnvironment();
    options.keyFolder = !state.empty() && options.dataFiles.path() == state ? state : "./";
    unit_ = std::make_unique<HostServiceProc>(std::move(options));
  }

  ~ServiceHostUnit() override {
    // The unit first: no terminal, download or cloud call may reach the
    // instances any more.
    unit_.reset();
    WebServiceClient::Destroy();
    DataProc::Destroy();
    OfflineService::Release();
  }

  int HostLogin() override { return unit_->HostLogin(); }
  int CheckHostExists() override { return unit_->CheckHostExists(); }
  bool ReadStatus() override { return unit_->ReadStatus(); }
  bool StartServer() override { return unit_->StartServer(); }
  void StopServer() override { unit_->StopServer(); }

 private:
  std::unique_ptr<HostServiceProc> unit_;
};

}  // namespace

std::unique_ptr<HostUnit> MakeServiceHostUnit() { return std::make_unique<ServiceHostUnit>(); }

}  // namespace vantu
