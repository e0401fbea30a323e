#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/store/DatabaseImage.h"
#include "host/store/TerminalAccounts.h"
#include "schema/OfflineSchema.h"

namespace vantu {

class RecordRows;
class SqliteDb;

// The offline database's file name in the host's data folder.
extern const char kOfflineDatabaseName[];  // "pelmo_offline.db"

// One account as the host's administrator sees it (OfflineService::ListAccounts).
struct AccountSummary {
  int userId = 0;
  std::string userName;  // as stored: the host's narrow code page (GBK)
  std::string loginId;
  // Rows of the four per-user lists: rent houses, sale houses, rent
  // customers, sale customers.
  long long rows[4] = {0, 0, 0, 0};
  long long lastDownload = 0;  // seconds since 1970 (UTC) of the last download of all four lists; 0: never
};

// The host's offline store: the only code that reads or writes the offline
// database "pelmo_offline.db".
//
// Every operation opens its own connection to the database path given to Init,
// works, and closes it before returning; no connection, statement or lock
// outlives a call. Operations may run on several threads at once (account
// checks on the TCP workers, writers on the download thread); SQLite's file
// locks order them, a lock held elsewhere being waited for up to the busy
// timeout. No operation throws: a SQLite failure is logged at ERROR as
// "<code>:<message>" and the operation returns its failure result.
//
// Init and SetBusyTimeout must be called before other threads use the store.
class OfflineService : public TerminalAccounts {
 public:
  // The process-wide instance, created on first call. Not guarded: the first
  // call happens while the host unit is built, before other threads run.
  static OfflineService* Instance();
  // Destroys the process-wide instance (host unit teardown).
  static void Release();

  OfflineService();
  OfflineService(const OfflineService&) = delete;
  OfflineService& operator=(const OfflineService&) = delete;
  ~OfflineService() override = default;

  // Keeps the database path and creates every missing table, in the order of
  // OfflineTable; existing tables are left as they are. The path is handed to
  // SQLite as it is: it holds the bytes the file system knows the folders by
  // (UTF-8 here), whatever the programs' own narrow texts are. False when a
  // table could not be created (the tables made so far stay) or the path is
  // empty (every later operation then fails).
  bool Init(const std::string& path);

  // Uses the database at `path` as it is, creating and changing nothing
  // (the administrator's commands on the service's database). False when no
  // file is there.
  bool Attach(const std::string& path);

  // Writes the database at `from` to the new file `to` as one consistent
  // state (SQLite's VACUUM INTO, in one read transaction; a hot journal
  // beside `from` is rolled back first, as any connection would). `to` must
  // not exist. Nothing is synced: the caller syncs before it relies on the
  // copy. False on failure (logged), and no file is left at `to`.
  static bool CopyDatabase(const std::string& from, const std::string& to);
  // The accounts in the database at `path`, which must exist; -1 when it
  // cannot be read (logged).
  static int CountAccounts(const std::string& path);

  // How long an operation waits for a lock held by another connection;
  // 60000 ms unless changed (tests shorten it).
  void SetBusyTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }
  // The same for the reads of a terminal's verification (CheckUser,
  // IsDataMissing, VerifyAccount): kVerifyBusyTimeoutMs. Short, because a
  // terminal waits less than a second for its verdict: a database locked for
  // longer is reported as a failure instead of holding the caller.
  static constexpr int kVerifyBusyTimeoutMs = 300;
  // The most accounts SaveUser keeps (kDefaultAccountLimit unless changed).
  static constexpr int kDefaultAccountLimit = 500;
  void SetAccountLimit(int accounts) { accountLimit_ = accounts; }
  // The path every connection opens; empty before Init.
  const std::string& DatabasePath() const { return databasePath_; }

  // Remembers an account reported after an online login: adds it, or updates
  // the password of the row with that name (its ID stays). The password is
  // kept as a salted slow hash (PasswordHash). Saves come from unauthenticated
  // LAN peers, so a save is refused (false, WARNING line) when the name is
  // empty, when the name is stored with another login ID (a name keeps its
  // login ID), when a new name brings a non-zero login ID that another name
  // holds, or when a new name would pass the account limit. False on failure
  // or refusal, which leaves the accounts as they were.
  bool SaveUser(const std::string& userName, const std::string& password, int loginId) override;

  // Checks an account for an offline login. When a row with `userName`
  // exists, *userId becomes its ID; otherwise, and on failure before the row
  // is read, *userId is left as it is (callers set it to 0 first). True when
  // the row exists and `password` matches it; an empty password never
  // matches. A row still holding its password in the clear is matched byte
  // for byte and, on a match, rewritten as a hash. `failed` (when given)
  // tells a database that could not be read (for example locked past the
  // verification's busy timeout) from an account that is not there.
  bool CheckUser(const std::string& userName, const std::string& password, int* userId,
                 bool* failed = nullptr);

  // A terminal's verification in one read: CheckUser, and for the account
  // found IsDataMissing, from one connection before the password is hashed.
  // *dataMissing is true unless the account has data; `failed` as above.
  bool VerifyAccount(const std::string& userName, const std::string& password, int* userId, bool* dataMissing,
                     bool* failed) override;

  // True when either option table is empty or the user has no row in any of
  // the four per-user tables; also true when the answer cannot be read, which
  // `failed` (when given) reports.
  bool IsDataMissing(int userId, bool* failed = nullptr);

  // Every account: user ID (ascending) to login ID text. On failure, the rows
  // read before it.
  std::map<int, std::string> ListUsers();

  // Every account with its rows per list and the time of its last download,
  // by user ID, read in one transaction. False on failure.
  bool ListAccounts(std::vector<AccountSummary>* accounts);

  // Removes the account named `userName` (its bytes as stored) with its rows
  // and its download time, in one transaction: all of it or nothing. Safe
  // while the service runs: SQLite's locks order it with the download's
  // writes and the terminals' checks (a lock is waited for up to the busy
  // timeout). A download pass that listed the account before it went writes
  // nothing more of it (SaveAccountRows). *rows gets the rows removed.
  enum class ForgetResult { kForgotten, kNoSuchAccount, kFailed };
  ForgetResult ForgetAccount(const std::string& userName, long long* rows);

  // Row writers. Each replaces rows with `records`, a JSON array of record
  // objects whose members hold strings (RecordWriter tells how other member
  // values are stored): the per-user writers replace the rows of `userId`,
  // the option writers the whole table. A list without any object element
  // (an empty array, or not an array at all) changes nothing. Elements that
  // are not objects are skipped. The delete and every insert form one
  // transaction: on failure the previous rows stay exactly as they were, and
  // readers see either the old rows or the new ones. False on failure.
  bool SaveRentHouses(int userId, const Json::Value& records);
  bool SaveSaleHouses(int userId, const Json::Value& records);
  bool SaveRentCustomers(int userId, const Json::Value& records);
  bool SaveSaleCustomers(int userId, const Json::Value& records);
  bool SavePropertyCommon(const Json::Value& records);
  bool SavePropertyRegion(const Json::Value& records);
  // The same for records already reduced to their column texts, in parts
  // (the pages of a list) of one table: replaces the rows of `userId`
  // (per-user tables) or the whole table with the rows of every part, in one
  // transaction. Parts without rows change nothing. `digest` (ListDigest of
  // the answers the rows were read from) is recorded with the rows in the
  // same transaction (ListDigestTable), for ListUnchanged to find; without
  // one, as with the record writers above, the list's digest is dropped.
  bool SaveRows(int userId, const std::vector<RecordRows>& parts, const std::string& digest = std::string());
  // SaveRows of a per-user list downloaded for the account `userId` with
  // `loginId`, only while that account is still stored with that login ID:
  // an account removed since the pass listed it (ForgetAccount) gets no rows,
  // nor does another account given its ID afterwards. True also when the
  // account is gone (nothing written); false on failure.
  bool SaveAccountRows(int userId, const std::string& loginId, const std::vector<RecordRows>& parts,
                       const std::string& digest = std::string());
  // Records now as the time the four lists of each account (user id ->
  // login ID) were last downloaded, in one transaction; nothing for an
  // account that is gone. The record lives in a table of the host's own that
  // no terminal receives. It waits for the database only as long as a
  // verification (kVerifyBusyTimeoutMs): false, with nothing recorded, when
  // the database stays busy or fails.
  bool MarkDownloaded(const std::map<int, std::string>& accounts);

  // True when the rows of `table` for `userId` (the whole table for the
  // option tables) are what a list with `digest` reads into: SaveRows wrote
  // them with that digest and they are still the rows it wrote. False when
  // they may differ: another digest, none recorded or readable, rows written
  // or removed by any other path since, or a failure (logged). Writes nothing.
  bool ListUnchanged(OfflineTable table, int userId, const std::string& digest);

  // The database handed to a terminal for `userId` (see SnapshotBuilder): the
  // seven tables with that user's account row (password emptied), the user's
  // rows of the per-user tables and both option tables whole, read as one
  // consistent state. An empty image on failure.
  DatabaseImage UserSnapshot(int userId) override;

 private:
  // Opens a connection, runs `work`, logs a SqliteException, closes the
  // connection on every path. False when anything failed.
  bool WithDatabase(const std::function<void(SqliteDb&)>& work) const;
  bool WithDatabase(const std::function<void(SqliteDb&)>& work, int busyTimeoutMs) const;
  // Refusal reason of a save (SaveUser) of a non-empty name, or null when it
  // may go ahead; `stored` tells whether the name has its row already.
  const char* SaveRefusal(SqliteDb& db, const std::string& userName, int loginId, bool* stored) const;
  bool SaveRows(OfflineTable table, int userId, const Json::Value& records);
  // The delete and inserts of SaveRows, and the list's digest, on an open
  // connection, inside the caller's transaction.
  static void ReplaceRows(SqliteDb& db, int userId, const std::vector<RecordRows>& parts,
                          const std::string& digest);
  // Records `digest` for the list just written in `db`'s transaction, or
  // drops the list's digest when `digest` is empty. When neither can be done
  // the list is left without a digest (logged), unless a digest of its rows
  // before can still be read: that would vouch for the new rows, so it throws
  // and the write fails.
  static void UpdateDigest(SqliteDb& db, const TableSchema& table, int userId, const std::string& digest);
  void RehashClearPassword(int userId, const std::string& clearPassword);
  // CheckUser; `dataMissing` (when given) gets IsDataMissing of the account
  // found, read on the same connection.
  bool CheckAccount(const std::string& userName, const std::string& password, int* userId, bool* dataMissing,
                    bool* failed);
  static bool DataMissingOn(SqliteDb& db, int userId);

  std::string databasePath_;
  int busyTimeoutMs_;
  int accountLimit_ = kDefaultAccountLimit;
};

}  // namespace vantu
