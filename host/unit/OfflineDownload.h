#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "document/CommandKey.h"
#include "host/HostTimetable.h"
#include "platform/TimerQueue.h"

namespace vantu {

class DataProc;
class OfflineService;
class WebServiceClient;

// The offline download: every pass fetches, for each account that terminals
// reported (the store's user list), pages 1 to 6 of its rent houses, sale
// houses, rent customers and sale customers, then the common and range
// option lists, and replaces the stored rows through the store's writers.
// The first pass runs 10 s after Start, the next 600 s after a pass ends,
// so passes never overlap.
//
// A failed list call (empty result) discards what was fetched for that
// account in the pass, so the store keeps the account's previous rows; a
// failed option command keeps that option table's previous rows.
//
// What a pass holds: answers are parsed one at a time and dropped once their
// records are taken; the records of one account's 24 list answers are held
// until they are written, then released before the next account. That hold
// is bounded by the caps on each answer (WebServiceClient: 64 MiB of text;
// document/DocumentLimits.h: 100,000 nodes, 10,000 records) and by one cap
// on the account: when its answers exceed 64 MiB together, the account is
// treated as after a failed call (its stored rows stay). So one account
// holds at most 240,000 records from at most 64 MiB of answers, about
// 2.4 million parsed values: a few hundred MB for the most hostile answers,
// a few MB for real lists.
//
// Stopping: Stop sets the stopping flag, which a pass tests after each rent
// house call, after each account and after each option command, then waits
// for a pass in progress and deletes the timer. Nothing runs after Stop.
//
// Thread rules: Start and Stop on the host's control threads; passes run on
// the download's own timer thread. The collaborators are not owned and must
// outlive the download.
class OfflineDownload {
 public:
  OfflineDownload(DataProc* dataProc, WebServiceClient* client, OfflineService* store);
  ~OfflineDownload();  // Stop()

  OfflineDownload(const OfflineDownload&) = delete;
  OfflineDownload& operator=(const OfflineDownload&) = delete;

  // Initialises the store on `databasePath` and arms the download timer: the
  // first pass after `firstDue`, then one a period after each pass. Without a
  // timer thread no download ever runs (the store is still set up).
  void Start(const std::string& databasePath, TimerQueue::Millis firstDue = timing::DownloadFirstDue());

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

  void Arm(TimerQueue* queue, TimerQueue::Millis due);
  void OnDownloadTimer(TimerQueue* queue);
  void DownloadAccount(int userId, const std::string& loginId);
  // Fetches pages 1 to 6 of the four lists; false when a call failed or the
  // download is stopping (the lists are then of no use).
  bool FetchAccountLists(const std::string& loginId, AccountLists* lists);
  void DownloadCommonOptions();
  void DownloadRegionOptions();
  // Appends the records of the option command `name` for each item code; false
  // when a command failed or the download is stopping.
  bool FetchOptions(const char* name, const char* const* itemCodes, size_t count, bool requireNonEmpty,
                    Json::Value* records);

  DataProc* const dataProc_;
  WebServiceClient* const client_;
  OfflineService* const store_;

  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // downloadLock: held by a whole pass

  std::unique_ptr<TimerQueue> queue_;                 // set by Start, reset by Stop
  std::atomic<TimerQueue::TimerId> timer_{TimerQueue::kNoTimer};
};

}  // namespace vantu
