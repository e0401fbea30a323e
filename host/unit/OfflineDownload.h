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
// option lists, and replaces the stored rows through the store's writers.
// The first pass runs 10 s after Start, the next 600 s after a pass ends,
// so passes never overlap.
//
// A failed list call (empty result) discards what was fetched for that
// account in the pass, so the store keeps the account's previous rows; a
// failed option command keeps that option table's previous rows. An account
// whose four lists were all written gets its download time recorded; one
// removed while the pass runs ("VantuService /forget") gets nothing more
// written (OfflineService::SaveAccountRows).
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
// A thread the system does not start (an account's fetching or writing
// thread) ends the pass where it is, with an ERROR: nothing more is fetched
// or written in it, so every list not written yet keeps its stored rows, and
// the next pass runs as usual. Whatever else a pass meets, the timer's
// callback lets no exception out: it is logged, and the next pass is armed.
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
  std::mutex lock_;  // downloadLock: held by a whole pass

  // The accounts of the pass whose four lists were all stored (written, or
  // found unchanged), user id -> login ID, recorded in one go once the
  // accounts are done (RecordDownloadTimes), so that a pass that finds
  // nothing changed writes no list and holds up nothing for the note.
  std::mutex downloadedMutex_;
  std::map<int, std::string> downloaded_;

  TimerQueue::Millis period_ = timing::DownloadPeriod();  // set by Start
  std::unique_ptr<TimerQueue> queue_;                 // set by Start, reset by Stop
  std::atomic<TimerQueue::TimerId> timer_{TimerQueue::kNoTimer};
};

}  // namespace vantu
