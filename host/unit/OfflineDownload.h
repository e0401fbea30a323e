#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "document/CommandKey.h"
#include "document/JsonAnswer.h"
#include "host/HostTimetable.h"
#include "platform/Mutex.h"
#include "platform/ThreadStarter.h"
#include "platform/TimerQueue.h"
#include "schema/OfflineSchema.h"

namespace vantu {

class DataProc;
class ListDigest;
class ListPageReader;
class OfflineService;
class RecordRows;
class WebServiceClient;

// The offline download: every pass fetches, for each account that terminals
// reported (the store's user list), pages 1 to 6 of its rent houses, sale
// houses, rent customers and sale customers, then the common and range
// option lists, and replaces the stored rows through the store's writers. A
// list whose stored rows were written from the very same answers is left as
// it is (OfflineService::ListUnchanged). The first pass runs `firstDue`
// after Start, the next `period` after a pass ends, so passes never overlap.
// A pass holds about one account's lists as column texts, bounded by the
// caps on each answer (WebServiceClient, document/DocumentLimits.h) and on
// an account's answers together (64 MiB).
//
// Failures: a failed list call (empty result), a page that is an error or
// not a JSON list, or answers over the account's cap discard what was
// fetched for that account in the pass, so the store keeps its previous
// rows; a failed option command keeps that option table's previous rows. An
// account whose four lists were all stored gets its download time recorded;
// one removed while the pass runs ("VantuService /forget") gets nothing more
// written (OfflineService::SaveAccountRows). A thread the system does not
// start ends the pass where it is, with an ERROR, every list not written yet
// keeping its rows. No exception leaves the timer's callback: it is logged,
// and the next pass is armed.
//
// Stopping: Stop sets the stopping flag, which a pass tests between its
// calls and before each account's writes: once it is seen no call goes out
// and no further account is written. Stop then waits for a pass in progress and deletes the
// timer. Nothing runs after Stop.
//
// Threads: Start and Stop on the host's control threads; passes run on the
// download's own timer thread, an account's calls on a fetching thread and
// its writes on a writing thread (OfflineDownload.cc says how they overlap).
// The collaborators are not owned and must outlive the download.
class OfflineDownload {
 public:
  // `threads` starts the pass's fetching and writing threads.
  OfflineDownload(DataProc* dataProc, WebServiceClient* client, OfflineService* store,
                  ThreadStarter& threads = ThreadStarter::System());
  ~OfflineDownload();  // Stop()

  OfflineDownload(const OfflineDownload&) = delete;
  OfflineDownload& operator=(const OfflineDownload&) = delete;

  // Initialises the store on `databasePath` and arms the download timer: the
  // first pass after `firstDue`, then one `period` after each pass. Without a
  // timer thread no download ever runs (the store is still set up).
  void Start(const std::string& databasePath, TimerQueue::Millis firstDue = timing::DownloadFirstDue(),
             TimerQueue::Millis period = timing::DownloadPeriod());

  // Sets the stopping flag, waits for a pass in progress and deletes the
  // timer. Safe to call more than once.
  void Stop();

  // Sets the stopping flag only; a pass in progress ends at its next check.
  void RequestStop() { stopping_ = true; }

  // One whole pass on the calling thread, under the download lock. Tests and
  // the timer callback use it.
  void RunPass();

 private:
  struct AccountLists;
  struct Handover;
  struct AccountFetch;
  struct AccountWrite;

  void Arm(TimerQueue* queue, TimerQueue::Millis due);
  void OnDownloadTimer(TimerQueue* queue);
  // Fetches and writes the lists of each account (user id -> login). False
  // when a thread was refused: the pass ends there.
  bool DownloadAccounts(const std::map<int, std::string>& users);
  // Records the download time of the accounts in downloaded_.
  void RecordDownloadTimes();
  // Starts the fetching thread of one account's pages 1 to 6 of the four
  // lists; null, with an ERROR, when no thread could be started.
  std::unique_ptr<AccountFetch> StartFetch(const std::string& loginId);
  // Starts the thread that writes one account's lists, a list per
  // transaction, releasing each list's texts once it is written, and then
  // notes the account in downloaded_ when all four were stored; null,
  // with an ERROR, when no thread could be started (the lists are dropped).
  std::unique_ptr<AccountWrite> StartWrite(int userId, const std::string& loginId,
                                           std::unique_ptr<AccountLists> lists);
  // The fetching side, on a thread of its own.
  void FetchAnswers(const std::string& loginId, Handover* handover);
  // The pass's side: takes in the account's answers, no faster than
  // `previous` (the previous account's writes, if any) writes its lists:
  // answers 6p+1 to 6p+6 once p lists are written. False when a call failed, a
  // page did not parse or the download is stopping (the lists are then of
  // no use).
  bool TakeAnswers(const std::string& loginId, Handover* handover, AccountWrite* previous, ListPageReader* reader,
                   AccountLists* lists);
  void DownloadCommonOptions();
  void DownloadRegionOptions();
  // Appends the records of the option command `name` for each item code, and
  // each result to `digest`; false when a command failed or the download is
  // stopping.
  bool FetchOptions(const char* name, const char* const* itemCodes, size_t count, bool requireNonEmpty,
                    Json::Value* records, ListDigest* digest);
  void SaveOptions(const TableSchema& table, const Json::Value& records, const std::string& digest);
  // Writes one list read from the answers with `digest`, unless it has no
  // rows or the store holds it as read from those very answers already. An
  // account's list (`loginId` not empty) is written only while the account is
  // still stored. False when the write failed.
  bool SaveList(OfflineTable table, int userId, const std::string& loginId, const std::vector<RecordRows>& parts,
                const std::string& digest);

  DataProc* const dataProc_;
  WebServiceClient* const client_;
  OfflineService* const store_;
  ThreadStarter& threads_;

  std::atomic<bool> stopping_{false};
  Mutex lock_;  // downloadLock: held by a whole pass

  // The accounts of the pass whose four lists were all stored (written, or
  // found unchanged), user id -> login ID, recorded in one go once the
  // accounts are done (RecordDownloadTimes), so that a pass that finds
  // nothing changed writes no list and holds up nothing for the note.
  Mutex downloadedMutex_;
  std::map<int, std::string> downloaded_ GUARDED_BY(downloadedMutex_);

  TimerQueue::Millis period_ = timing::DownloadPeriod();  // set by Start
  std::unique_ptr<TimerQueue> queue_;                 // set by Start, reset by Stop
  std::atomic<TimerQueue::TimerId> timer_{TimerQueue::kNoTimer};
};

}  // namespace vantu
