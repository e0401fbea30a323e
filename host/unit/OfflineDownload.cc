#include "host/unit/OfflineDownload.h"

#include <glog/logging.h>

#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/CloudCommand.h"
#include "config/DataProc.h"
#include "document/DocumentLimits.h"
#include "document/JsonAnswer.h"
#include "document/XmlDocument.h"
#include "host/HostTimetable.h"
#include "host/store/ListDigest.h"
#include "schema/OfflineSchema.h"
#include "host/store/OfflineService.h"
#include "host/store/RecordRows.h"
#include "host/unit/ListPageReader.h"
#include "platform/AllocatorPolicy.h"
#include "platform/Mutex.h"
#include "text/CodePage.h"
#include "text/TextUtil.h"

namespace vantu {

namespace {

constexpr int kPagesPerList = 6;
constexpr int kCallsPerAccount = 4 * kPagesPerList;
// The answers one account's lists are made of, together.
//
// What a pass holds: each answer is parsed alone and its records reduced to
// the column texts the tables store (RecordRows), then the parsed form is
// dropped; the texts of an account's four lists are held until they are
// written, each list's released as soon as it is written. That is under
// half of the account's answers (the texts without the member names and
// punctuation around them), and about a quarter more while one account is
// written and the next taken in (a list's worth of the next account ahead of
// the writes), plus one parsed page and two answer texts. Over this cap the
// account is treated as after a failed call (its stored rows stay).
constexpr size_t kMaxAccountAnswerBytes = 64u << 20;

const char kCommonOptionCommand[] = "CommonConfig.GetList";
const char kRegionOptionCommand[] = "RegionConfig.GetList";

const char* const kCommonItemCodes[] = {"HouseDecoration", "HouseSupport", "HouseUsage"};
const char* const kRegionItemCodes[] = {"RentPriceSection", "SalePriceSection", "HouseTypeSection", "AreaSection",
                                        "FloorSection"};

// An account's lists, in the order of its calls on a page: the operation
// that fetches each and the table that stores it.
const struct {
  ListOperation operation;
  OfflineTable table;
} kLists[] = {{ListOperation::kRentHouses, OfflineTable::kRentHouse},
              {ListOperation::kSaleHouses, OfflineTable::kSaleHouse},
              {ListOperation::kRentCustomers, OfflineTable::kRentCustomer},
              {ListOperation::kSaleCustomers, OfflineTable::kSaleCustomer}};

}  // namespace

// Each list as the column texts of its pages, one part per page, and the
// digest of the answers they were read from.
struct OfflineDownload::AccountLists {
  std::vector<RecordRows> lists[4];
  ListDigest digests[4] = {ListDigest(OfflineSchema::Table(kLists[0].table)),
                           ListDigest(OfflineSchema::Table(kLists[1].table)),
                           ListDigest(OfflineSchema::Table(kLists[2].table)),
                           ListDigest(OfflineSchema::Table(kLists[3].table))};
};

namespace {

// The calls of one account's pass in their order: page-major, the four lists
// of page 1, then of page 2...
struct ListCall {
  int list;  // index into AccountLists::lists
  int page;
};

ListCall CallAt(int index) { return {index % 4, index / 4 + 1}; }

}  // namespace

OfflineDownload::OfflineDownload(DataProc* dataProc, WebServiceClient* client, OfflineService* store,
                                 ThreadStarter& threads)
    : dataProc_(dataProc), client_(client), store_(store), threads_(threads) {}

OfflineDownload::~OfflineDownload() { Stop(); }

void OfflineDownload::Start(const std::string& databasePath, TimerQueue::Millis firstDue, TimerQueue::Millis period) {
  store_->Init(databasePath);
  period_ = period;
  queue_ = TimerQueue::Create();
  if (!queue_) return;
  stopping_ = false;
  Arm(queue_.get(), firstDue);
}

void OfflineDownload::Arm(TimerQueue* queue, TimerQueue::Millis due) {
  // The callback reaches the queue through its own pointer, never through
  // queue_, which Stop clears while a callback may still be running.
  timer_ = queue->CreateTimer([this, queue] { OnDownloadTimer(queue); }, due, period_);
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
  // An exception leaving the callback would end the service: whatever a
  // pass meets, the service and the next pass go on.
  try {
    RunPass();
  } catch (const std::exception& error) {
    LOG(ERROR) << "Offline download pass failed: " << error.what();
  } catch (...) {
    LOG(ERROR) << "Offline download pass failed";
  }
  if (stopping_) return;
  try {
    Arm(queue, period_);
  } catch (const std::exception& error) {
    LOG(ERROR) << "Offline download: the next pass could not be armed: " << error.what();
  }
}

void OfflineDownload::RunPass() {
  MutexLock lock(&lock_);
  if (stopping_) return;
  LOG(INFO) << "Offline download start";
  const bool accountsDone = DownloadAccounts(store_->ListUsers());
  RecordDownloadTimes();
  if (accountsDone && !stopping_) {
    DownloadCommonOptions();
    DownloadRegionOptions();
  }
  // The pass's answers and texts are gone; the heaps kept them for reuse.
  ReturnFreedMemory();
  LOG(INFO) << "Offline download end";
}

void OfflineDownload::RecordDownloadTimes() {
  // The writing threads have all ended with DownloadAccounts.
  std::map<int, std::string> accounts;
  {
    MutexLock lock(&downloadedMutex_);
    accounts.swap(downloaded_);
  }
  if (accounts.empty()) return;
  if (!store_->MarkDownloaded(accounts)) {
    LOG(INFO) << "Offline download: the accounts' download times wait for the next pass (the database is busy)";
  }
}

// The account's 24 answers go from the fetching thread to the pass's thread
// one at a time. The fetcher makes call k only once answer k-1 came back
// non-empty and pages up to k-2 have been taken in: so call k is on the wire
// while page k-1 is parsed, never earlier, and a page that turns out
// unreadable has let at most the one call already under way go out. The
// same rule holds the fetcher of the next account to its first two answers
// while the pass writes the current one.
struct OfflineDownload::Handover {
  Mutex mutex;
  CondVar changed;
  std::deque<std::string> answers GUARDED_BY(mutex);  // fetched, not taken yet
  int taken GUARDED_BY(mutex) = 0;                    // pages parsed into the lists
  bool cancelled GUARDED_BY(mutex) = false;           // the pass's thread gave up on the account
  bool fetching GUARDED_BY(mutex) = true;             // the fetcher has calls left to make
};

// One account's fetching thread; ending it cancels what is left of the
// account and joins the thread, so no fetcher outlives its account's turn.
struct OfflineDownload::AccountFetch {
  Handover handover;
  std::thread thread;

  ~AccountFetch() {
    {
      MutexLock lock(&handover.mutex);
      handover.cancelled = true;
      handover.changed.SignalAll();
    }
    if (thread.joinable()) thread.join();
  }
};

// One account's writing thread and how far it has come; ending it waits for
// the account's writes.
struct OfflineDownload::AccountWrite {
  Mutex mutex;
  CondVar changed;
  int listsWritten GUARDED_BY(mutex) = 0;  // or failed: the store logged why
  std::thread thread;

  void WaitForLists(int count) EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    changed.Wait(&mutex, [&] {
      mutex.AssertHeld();
      return listsWritten >= count;
    });
  }

  ~AccountWrite() {
    if (thread.joinable()) thread.join();
  }
};

std::unique_ptr<OfflineDownload::AccountFetch> OfflineDownload::StartFetch(const std::string& loginId) {
  auto fetch = std::make_unique<AccountFetch>();
  Handover* handover = &fetch->handover;
  if (!threads_.Start([this, loginId, handover] { FetchAnswers(loginId, handover); }, &fetch->thread)) {
    LOG(ERROR) << "Offline download: no thread could be started to fetch the lists of login " << loginId
               << "; the pass ends here, every list not written yet keeps its rows";
    return nullptr;
  }
  return fetch;
}

// Overlap: an account's 24 calls are made by a fetching thread while the
// pass's thread parses and keeps the previous answer, one answer ahead (see
// Handover): the calls go out in the same order as one after the other, and
// after a page that does not parse only the call already under way has been
// made. Once all of an account's answers are in, its lists are written by a
// writing thread while the pass takes in the next account: the writes of one
// account overlap the calls of the next, which the pass takes in no faster
// than the lists are written (six answers, a list's worth, ahead: answers
// 6p+1 to 6p+6 once p lists are written). One account is written at a time:
// the account after that waits for the writes to end, with only its first
// two calls made. The next account is not started after a failed account or
// a stop, and an account whose answers are all in is not written once a stop
// is seen.
bool OfflineDownload::DownloadAccounts(const std::map<int, std::string>& users) {
  // Leaving early cancels the fetch and waits for the writes under way.
  std::unique_ptr<AccountFetch> fetch;
  std::unique_ptr<AccountWrite> write;  // the previous account's lists
  ListPageReader reader;                // its buffers serve every page of the pass
  for (auto user = users.begin(); user != users.end(); ++user) {
    if (!fetch) fetch = StartFetch(user->second);
    if (!fetch) return false;
    auto lists = std::make_unique<AccountLists>();
    const bool whole = TakeAnswers(user->second, &fetch->handover, write.get(), &reader, lists.get());
    fetch.reset();
    // All of the account's answers are in: the next account's first calls
    // go out while the previous account's writes end, then this account is
    // written while the next one is taken in. A discarded account writes
    // nothing, so it keeps its rows.
    const auto next = std::next(user);
    if (whole && !stopping_ && next != users.end()) {
      fetch = StartFetch(next->second);
      if (!fetch) return false;
    }
    write.reset();
    if (whole && !stopping_) {
      write = StartWrite(user->first, user->second, std::move(lists));
      if (!write) return false;
    }
    if (stopping_) break;
  }
  fetch.reset();
  write.reset();
  return true;
}

std::unique_ptr<OfflineDownload::AccountWrite> OfflineDownload::StartWrite(int userId, const std::string& loginId,
                                                                          std::unique_ptr<AccountLists> lists) {
  auto write = std::make_unique<AccountWrite>();
  AccountWrite* progress = write.get();
  // Shared with the thread, since a function object must be copyable.
  std::shared_ptr<AccountLists> held(std::move(lists));
  const bool started = threads_.Start(
      [this, userId, loginId, progress, held] {
        bool whole = true;
        for (int i = 0; i < 4; ++i) {
          std::vector<RecordRows>& list = held->lists[i];
          whole = SaveList(kLists[i].table, userId, loginId, list, held->digests[i].Finish()) && whole;
          std::vector<RecordRows>().swap(list);  // the next account's texts take its room
          MutexLock lock(&progress->mutex);
          ++progress->listsWritten;
          progress->changed.SignalAll();
        }
        if (!whole) return;
        MutexLock lock(&downloadedMutex_);
        downloaded_[userId] = loginId;
      },
      &write->thread);
  if (!started) {
    LOG(ERROR) << "Offline download: no thread could be started to write the lists of user " << userId
               << "; the pass ends here, every list not written yet keeps its rows";
    return nullptr;
  }
  return write;
}

void OfflineDownload::FetchAnswers(const std::string& loginId, Handover* handover) {
  CommandFieldMap fields{{"i_Company", dataProc_->GetCompanyId()}, {"i_LoginID", loginId}, {"PageIndex", "1"}};
  size_t answerBytes = 0;
  for (int index = 0; index < kCallsPerAccount; ++index) {
    {
      MutexLock lock(&handover->mutex);
      handover->changed.Wait(&handover->mutex, [&] {
        handover->mutex.AssertHeld();
        return handover->cancelled || handover->taken >= index - 1;
      });
      // A stopping pass writes nothing of this account: no call of it goes
      // out any more.
      if (handover->cancelled || stopping_) break;
    }
    const ListCall call = CallAt(index);
    fields["PageIndex"] = IntToString(call.page);
    std::string result = CallListOperation(*dataProc_, *client_, kLists[call.list].operation, fields);
    if (result.empty()) break;
    // A stop is looked for after each rent-house call.
    if (call.list == 0 && stopping_) break;
    answerBytes += result.size();
    // Read in place later, without a copy: the reader wants some room after the text.
    result.reserve(result.size() + ListPageReader::kRoomAfterPage);
    if (answerBytes > kMaxAccountAnswerBytes) {
      LOG(WARNING) << "Offline download: the lists of login " << loginId << " exceed " << kMaxAccountAnswerBytes
                   << " bytes; the account keeps its stored rows";
      break;
    }
    MutexLock lock(&handover->mutex);
    handover->answers.push_back(std::move(result));
    handover->changed.SignalAll();
  }
  MutexLock lock(&handover->mutex);
  handover->fetching = false;
  handover->changed.SignalAll();
}

bool OfflineDownload::TakeAnswers(const std::string& loginId, Handover* handover, AccountWrite* previous,
                                  ListPageReader* reader, AccountLists* lists) {
  for (int index = 0; index < kCallsPerAccount; ++index) {
    // Texts come in about as fast as the previous account's lists go out:
    // the pass holds about one account's texts, not two.
    if (previous != nullptr) previous->WaitForLists(index / kPagesPerList);
    std::string result;
    {
      MutexLock lock(&handover->mutex);
      handover->changed.Wait(&handover->mutex, [&] {
        handover->mutex.AssertHeld();
        return !handover->answers.empty() || !handover->fetching;
      });
      if (handover->answers.empty()) return false;  // a failed call, a stop or the cap
      result = std::move(handover->answers.front());
      handover->answers.pop_front();
    }
    const ListCall call = CallAt(index);
    std::vector<RecordRows>& list = lists->lists[call.list];
    list.emplace_back(OfflineSchema::Table(kLists[call.list].table));
    // A page the cloud answered with an error, or with something else than
    // a JSON document (a cut answer), may have held rows: writing the list
    // without them would replace a whole list by a part of it.
    if (!reader->Read(result, &list.back())) {
      LOG(WARNING) << "Offline download: a " << ListOperationName(kLists[call.list].operation) << " page of login "
                   << loginId << " is an error or not a JSON list; the account keeps its stored rows";
      return false;
    }
    {
      MutexLock lock(&handover->mutex);
      handover->taken = index + 1;
      handover->changed.SignalAll();
    }
    // The page is in: the fetcher may go on while it is digested.
    lists->digests[call.list].Add(result);
  }
  return true;
}

bool OfflineDownload::FetchOptions(const char* name, const char* const* itemCodes, size_t count,
                                   bool requireNonEmpty, Json::Value* records, ListDigest* digest) {
  CommandFieldMap fields{{"CompanyID", dataProc_->GetCompanyId()}};
  for (size_t i = 0; i < count; ++i) {
    fields["ItemCode"] = itemCodes[i];
    std::string result = CallCloudCommand(*dataProc_, *client_, name, fields);
    if (result.empty() || (requireNonEmpty && records->empty()) || stopping_) return false;
    digest->Add(result);
    for (Json::Value& record : XmlItemsToJson(ConvertCodePage("UTF-8", "GBK", result), XmlTextEncoding::kUtf8)) {
      records->append(std::move(record));
    }
  }
  return true;
}

void OfflineDownload::DownloadCommonOptions() {
  const TableSchema& table = OfflineSchema::Table(OfflineTable::kPropertyCommon);
  ListDigest digest(table);
  // The access flags come first; without them the common options are not stored.
  Json::Value common(Json::arrayValue);
  // An access-flag answer that does not parse leaves common empty, and an
  // empty common is not stored: the table keeps its rows.
  const std::string accessFlags =
      CallListOperation(*dataProc_, *client_, ListOperation::kAccessFlags, CommandFieldMap());
  digest.Add(accessFlags);
  AppendJsonItems(accessFlags, &common);
  if (!FetchOptions(kCommonOptionCommand, kCommonItemCodes, sizeof kCommonItemCodes / sizeof *kCommonItemCodes,
                    true, &common, &digest)) {
    return;  // the table keeps its rows
  }
  SaveOptions(table, common, digest.Finish());
}

void OfflineDownload::DownloadRegionOptions() {
  const TableSchema& table = OfflineSchema::Table(OfflineTable::kPropertyRegion);
  ListDigest digest(table);
  Json::Value region(Json::arrayValue);
  if (!FetchOptions(kRegionOptionCommand, kRegionItemCodes, sizeof kRegionItemCodes / sizeof *kRegionItemCodes,
                    false, &region, &digest)) {
    return;  // the table keeps its rows
  }
  SaveOptions(table, region, digest.Finish());
}

void OfflineDownload::SaveOptions(const TableSchema& table, const Json::Value& records, const std::string& digest) {
  std::vector<RecordRows> parts;
  parts.emplace_back(table);
  parts[0].Reserve(records.size());
  for (const Json::Value& record : records) parts[0].Append(record);
  SaveList(table.id, 0, std::string(), parts, digest);
}

// Lists that did not change: an office's lists rarely change between two
// passes, and rewriting them is most of a pass's cost. Each list's answers
// are digested as they are taken in (ListDigest); a list whose stored rows
// were written from the very same answers and are still the rows written
// then is left as it is: no delete, no insert, no transaction. Any other list
// is written as always, its digest recorded in the same transaction. The
// same holds for the option lists, over the access-flag answer and the
// option commands' results.
bool OfflineDownload::SaveList(OfflineTable table, int userId, const std::string& loginId,
                               const std::vector<RecordRows>& parts, const std::string& digest) {
  bool rows = false;
  for (const RecordRows& part : parts) rows = rows || !part.empty();
  // A list without rows writes nothing (its stored rows stay); one read from
  // the very answers its stored rows were written from is not written again.
  if (!rows || store_->ListUnchanged(table, userId, digest)) return true;
  // An account's list only while the account is still stored: an
  // administrator may remove it while the pass runs.
  if (!loginId.empty()) return store_->SaveAccountRows(userId, loginId, parts, digest);
  return store_->SaveRows(userId, parts, digest);
}

}  // namespace vantu
