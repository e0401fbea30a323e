#include "host/unit/OfflineDownload.h"

#include <glog/logging.h>

#include <map>
#include <utility>

#include "cloud/CloudCommand.h"
#include "config/DataProc.h"
#include "document/DocumentLimits.h"
#include "document/JsonAnswer.h"
#include "document/XmlDocument.h"
#include "host/HostTimetable.h"
#include "host/store/OfflineService.h"
#include "text/CodePage.h"
#include "text/TextUtil.h"

namespace vantu {

namespace {

constexpr int kPagesPerList = 6;
// The answers one account's lists are made of, together (see the header).
constexpr size_t kMaxAccountAnswerBytes = 64u << 20;

const char kRentHouseOperation[] = "Terminal_GetRentHouseListByXY";
const char kSaleHouseOperation[] = "Terminal_GetSaleHouseListByXY";
const char kRentCustomerOperation[] = "Terminal_GetRentCustomerList";
const char kSaleCustomerOperation[] = "Terminal_GetSaleCustomerList";
const char kAccessFlagOperation[] = "Terminal_GetAccessFlag";
const char kCommonOptionCommand[] = "CommonConfig.GetList";
const char kRegionOptionCommand[] = "RegionConfig.GetList";

const char* const kCommonItemCodes[] = {"HouseDecoration", "HouseSupport", "HouseUsage"};
const char* const kRegionItemCodes[] = {"RentPriceSection", "SalePriceSection", "HouseTypeSection", "AreaSection",
                                        "FloorSection"};

}  // namespace

struct OfflineDownload::AccountLists {
  Json::Value rentHouses{Json::arrayValue};
  Json::Value saleHouses{Json::arrayValue};
  Json::Value rentCustomers{Json::arrayValue};
  Json::Value saleCustomers{Json::arrayValue};
};

OfflineDownload::OfflineDownload(DataProc* dataProc, WebServiceClient* client, OfflineService* store)
    : dataProc_(dataProc), client_(client), store_(store) {}

OfflineDownload::~OfflineDownload() { Stop(); }

void OfflineDownload::Start(const std::string& databasePath, TimerQueue::Millis firstDue) {
  store_->Init(databasePath);
  queue_ = TimerQueue::Create();
  if (!queue_) return;
  stopping_ = false;
  Arm(queue_.get(), firstDue);
}

void OfflineDownload::Arm(TimerQueue* queue, TimerQueue::Millis due) {
  // The callback reaches the queue through its own pointer, never through
  // queue_, which Stop clears while a callback may still be running.
  timer_ = queue->CreateTimer([this, queue] { OnDownloadTimer(queue); }, due, timing::DownloadPeriod());
}

void OfflineDownload::Stop() {
  stopping_ = true;
  // Deleting the queue waits for a pass in progress, which ends early at its
  // next check of the stopping flag; a timer it arms after that is refused
  // by the queue, which is shutting down.
  queue_.reset();
  timer_ = TimerQueue::kNoTimer;
}

void OfflineDownload::OnDownloadTimer(TimerQueue* queue) {
  // No further callback while the pass runs; the next one is armed when it ends.
  queue->DeleteTimer(timer_.exchange(TimerQueue::kNoTimer));
  if (stopping_) return;
  RunPass();
  if (stopping_) return;
  Arm(queue, timing::DownloadPeriod());
}

void OfflineDownload::RunPass() {
  std::lock_guard<std::mutex> lock(lock_);
  if (stopping_) return;
  LOG(INFO) << "Offline download start";
  std::map<int, std::string> users = store_->ListUsers();
  for (const auto& user : users) {
    DownloadAccount(user.first, user.second);
    if (stopping_) break;
  }
  if (!stopping_) {
    DownloadCommonOptions();
    DownloadRegionOptions();
  }
  LOG(INFO) << "Offline download end";
}

void OfflineDownload::DownloadAccount(int userId, const std::string& loginId) {
  AccountLists lists;
  if (!FetchAccountLists(loginId, &lists)) lists = AccountLists();
  // An empty list writes nothing, so a discarded account keeps its rows.
  store_->SaveRentHouses(userId, lists.rentHouses);
  store_->SaveSaleHouses(userId, lists.saleHouses);
  store_->SaveRentCustomers(userId, lists.rentCustomers);
  store_->SaveSaleCustomers(userId, lists.saleCustomers);
}

bool OfflineDownload::FetchAccountLists(const std::string& loginId, AccountLists* lists) {
  CommandFieldMap fields{{"i_Company", dataProc_->GetCompanyId()}, {"i_LoginID", loginId}, {"PageIndex", "1"}};
  // A stop is looked for after each rent-house call.
  const struct {
    const char* operation;
    Json::Value* records;
    bool checksStop;
  } calls[] = {{kRentHouseOperation, &lists->rentHouses, true},
               {kSaleHouseOperation, &lists->saleHouses, false},
               {kRentCustomerOperation, &lists->rentCustomers, false},
               {kSaleCustomerOperation, &lists->saleCustomers, false}};
  size_t answerBytes = 0;
  for (int page = 1; page <= kPagesPerList; ++page) {
    fields["PageIndex"] = IntToString(page);
    for (const auto& call : calls) {
      std::string result = CallTerminalOperation(*dataProc_, *client_, call.operation, fields);
      if (result.empty()) return false;
      if (call.checksStop && stopping_) return false;
      answerBytes += result.size();
      if (answerBytes > kMaxAccountAnswerBytes) {
        LOG(WARNING) << "Offline download: the lists of login " << loginId << " exceed "
                     << kMaxAccountAnswerBytes << " bytes; the account keeps its stored rows";
        return false;
      }
      AppendJsonItems(result, call.records);
    }
  }
  return true;
}

bool OfflineDownload::FetchOptions(const char* name, const char* const* itemCodes, size_t count,
                                   bool requireNonEmpty, Json::Value* records) {
  CommandFieldMap fields{{"CompanyID", dataProc_->GetCompanyId()}};
  for (size_t i = 0; i < count; ++i) {
    fields["ItemCode"] = itemCodes[i];
    std::string result = CallCloudCommand(*dataProc_, *client_, name, fields);
    if (result.empty() || (requireNonEmpty && records->empty()) || stopping_) return false;
    for (Json::Value& record : XmlItemsToJson(ConvertCodePage("UTF-8", "GBK", result))) {
      records->append(std::move(record));
    }
  }
  return true;
}

void OfflineDownload::DownloadCommonOptions() {
  // The access flags come first; without them the common options are not stored.
  Json::Value common(Json::arrayValue);
  AppendJsonItems(CallTerminalOperation(*dataProc_, *client_, kAccessFlagOperation, CommandFieldMap()), &common);
  if (!FetchOptions(kCommonOptionCommand, kCommonItemCodes, sizeof kCommonItemCodes / sizeof *kCommonItemCodes,
                    true, &common)) {
    common = Json::Value(Json::arrayValue);
  }
  store_->SavePropertyCommon(common);
}

void OfflineDownload::DownloadRegionOptions() {
  Json::Value region(Json::arrayValue);
  if (!FetchOptions(kRegionOptionCommand, kRegionItemCodes, sizeof kRegionItemCodes / sizeof *kRegionItemCodes,
                    false, &region)) {
    region = Json::Value(Json::arrayValue);
  }
  store_->SavePropertyRegion(region);
}

}  // namespace vantu
