#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "document/CommandKey.h"
#include "document/JsonAnswer.h"
#include "host/HostTimetable.h"
#include "host/store/OfflineSchema.h"
#include "platform/TimerQueue.h"

namespace vantu {

class DataProc;
class ListDigest;
class OfflineService;
class RecordRows;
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
// Overlap: an account's 24 calls are made by a fetching thread while the
// pass's thread parses and keeps the previous answer, one answer ahead: call
// k goes out only once answer k-1 came back non-empty (and, for a rent-house
// call, no stop was seen) and page k-2 has been taken in, so the calls go out
// in the same order as one after the other, and after a page that does not
// parse only the call already under way has been made. Once all of an
// account's answers are in, its lists are written by a writing thread while
// the pass takes in the next account: the writes of one account overlap the
// calls of the next, which the pass takes in no faster than the lists are
// written: six answers (a list's worth) ahead, answers 6p+1 to 6p+6 once p
// lists are written. One account is written at a time: the account after that waits
// for the writes to end, with only its first two calls made (the third
// waits until the pass takes in its first page). The next account is
// not started after a failed account or a stop, an account whose answers
// are all in is not written once a stop is seen, and no call goes out once
// a stop is seen.
//
// What a pass holds: each answer is parsed alone and its records reduced to
// the column texts the tables store (RecordRows), then the parsed form is
// dropped; the texts of an account's four lists are held until they are
// written, each list's released as soon as it is written. That is under
// half of the account's answers (the texts without the member names and
// punctuation around them), and about a quarter more while one account is
// written and the next taken in (a list's worth of the next account ahead
// of the writes), plus one parsed page and two answer texts. The hold is
// bounded by the caps on each answer (WebServiceClient: 64 MiB of text;
// document/DocumentLimits.h: 100,000 nodes, 10,000 records) and by one cap
// on the account: when its answers exceed 64 MiB together, the account is
// treated as after a failed call (its stored rows stay).
//
// Lists that did not change: an office's lists rarely change between two
// passes, and rewriting them is most of a pass's cost. Each list's answers
// are digested as they are taken in (ListDigest); a list whose stored rows
// were written from the very same answers and are still the rows written
// then (OfflineService::ListUnchanged) is left as it is: no delete, no
// insert, no transaction. Any other list is written as always, its digest
// recorded in the same transaction. The same holds for the option lists,
// over the access-flag answer and the option commands' results.
//
// Stopping: Stop sets the stopping flag, which a pass tests before each of
// an account's calls and after each rent house call, before an account is
// written, after each account and after each option command, then waits
// for a pass in progress and deletes the timer. Nothing runs after Stop.
//
// Thread rules: Start and Stop on the host's control threads; passes run on
// the download's own timer thread, with their fetching and writing threads.
// The collaborators are not owned and must outlive the download.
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
  struct Handover;
  struct AccountFetch;
  struct AccountWrite;

  void Arm(TimerQueue* queue, TimerQueue::Millis due);
  void OnDownloadTimer(TimerQueue* queue);
  // Fetches and writes the lists of each account (user id -> login).
  void DownloadAccounts(const std::map<int, std::string>& users);
  // Starts the fetching thread of one account's pages 1 to 6 of the four lists.
  std::unique_ptr<AccountFetch> StartFetch(const std::string& loginId);
  // Starts the thread that writes one account's lists, a list per
  // transaction, releasing each list's texts once it is written.
  std::unique_ptr<AccountWrite> StartWrite(int userId, std::unique_ptr<AccountLists> lists);
  // The fetching side, on a thread of its own.
  void FetchAnswers(const std::string& loginId, Handover* handover);
  // The pass's side: takes in the account's answers, no faster than
  // `previous` (the previous account's writes, if any) writes its lists:
  // answers 6p+1 to 6p+6 once p lists are written. False when a call failed, a
  // page did not parse or the download is stopping (the lists are then of
  // no use).
  bool TakeAnswers(const std::string& loginId, Handover* handover, AccountWrite* previous, AccountLists* lists);
  void DownloadCommonOptions();
  void DownloadRegionOptions();
  // Appends the records of the option command `name` for each item code, and
  // each result to `digest`; false when a command failed or the download is
  // stopping.
  bool FetchOptions(const char* name, const char* const* itemCodes, size_t count, bool requireNonEmpty,
                    Json::Value* records, ListDigest* digest);
  void SaveOptions(const TableSchema& table, const Json::Value& records, const std::string& digest);
  // Writes one list read from the answers with `digest`, unless it has no
  // rows or the store holds it as read from those very answers already.
  void SaveList(OfflineTable table, int userId, const std::vector<RecordRows>& parts, const std::string& digest);

  DataProc* const dataProc_;
  WebServiceClient* const client_;
  OfflineService* const store_;

  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // downloadLock: held by a whole pass

  std::unique_ptr<TimerQueue> queue_;                 // set by Start, reset by Stop
  std::atomic<TimerQueue::TimerId> timer_{TimerQueue::kNoTimer};
};

// AppendJsonItems (document/JsonAnswer.h) into the column texts of a list
// page: the same items, the same failures.
bool AppendJsonItems(const std::string& result, RecordRows* rows);

}  // namespace vantu
