#include "host/store/OfflineService.h"

#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "host/store/ListDigestTable.h"
#include "host/store/PasswordHash.h"
#include "host/store/RecordRows.h"
#include "host/store/RecordWriter.h"
#include "host/store/SnapshotBuilder.h"
#include "host/store/SqlFormatBuffer.h"
#include "host/store/SqliteDb.h"
#include "host/store/SqliteException.h"
#include "host/store/SqliteTransaction.h"

namespace vantu {

const char kOfflineDatabaseName[] = "pelmo_offline.db";

namespace {

OfflineService* instance = nullptr;

void LogFailure(const SqliteException& error) {
  LOG(ERROR) << error.Code() << ":" << error.Message();
}

std::string TextOf(const char* text) { return text != nullptr ? text : std::string(); }

// The decimal value at the start of a column read as text (0 when none).
int DecimalOf(const char* text) {
  return text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
}

// Indexes on the owning account of the per-user tables, so that a
// verification's look-up and a download's replace do not scan every row. A
// table made by an older version without that column keeps working unindexed.
void CreateUserIndexes(SqliteDb& db) {
  SqlFormatBuffer sql;
  for (const TableSchema& table : OfflineSchema::Tables()) {
    if (!table.perUser) continue;
    sql.Format("SELECT count(*) FROM pragma_table_info(%Q) WHERE name = 'i_UserID'", table.name.c_str());
    if (db.ExecScalar(sql, 0) == 0) {
      LOG(WARNING) << "No i_UserID column, index skipped: " << table.name;
      continue;
    }
    sql.Format("CREATE INDEX IF NOT EXISTS %s_UserID ON %s (i_UserID)", table.name.c_str(), table.name.c_str());
    db.ExecUpdate(sql);
  }
}

// A download pass rewrites every changed list whole, some megabytes each,
// and SQLite reads and writes its files a page at a time: pages four times
// the default size take a quarter of the system calls for the same bytes.
// The snapshots terminals receive are files of their own, made with the
// default size.
const char kNewDatabasePageSize[] = "PRAGMA page_size = 16384";

// The host's own record of each account's last download. Not one of the
// tables terminals receive (OfflineSchema), which stay exactly as declared.
const char kDownloadTable[] = "HOST_AccountDownload";
const char kCreateDownloadTable[] =
    "create table if not exists HOST_AccountDownload (i_UserID INTEGER not null, i_LoginID INTEGER not null, "
    "i_LastDownload INTEGER not null, primary key (i_UserID))";

const OfflineTable kUserTables[] = {OfflineTable::kRentHouse, OfflineTable::kSaleHouse, OfflineTable::kRentCustomer,
                                    OfflineTable::kSaleCustomer};

// Whether the account `userId` is stored with `loginId` (the text the
// download read from its i_LoginID column).
bool AccountStored(SqliteDb& db, int userId, const std::string& loginId) {
  SqlFormatBuffer sql;
  sql.Format("SELECT count(*) FROM PELMO_User WHERE ID = %d AND CAST(i_LoginID AS TEXT) = %Q", userId,
             loginId.c_str());
  return db.ExecScalar(sql, 0) != 0;
}

}  // namespace

OfflineService* OfflineService::Instance() {
  if (instance == nullptr) instance = new OfflineService();
  return instance;
}

void OfflineService::Release() {
  delete instance;
  instance = nullptr;
}

OfflineService::OfflineService() : busyTimeoutMs_(SqliteDb::kDefaultBusyTimeoutMs) {}

bool OfflineService::WithDatabase(const std::function<void(SqliteDb&)>& work) const {
  return WithDatabase(work, busyTimeoutMs_);
}

bool OfflineService::WithDatabase(const std::function<void(SqliteDb&)>& work, int busyTimeoutMs) const {
  if (databasePath_.empty()) {
    LOG(ERROR) << "Offline database path is not set";
    return false;
  }
  SqliteDb db;
  db.SetBusyTimeout(busyTimeoutMs);
  bool succeeded = true;
  try {
    db.Open(databasePath_.c_str());
    work(db);
  } catch (const SqliteException& error) {
    LogFailure(error);
    succeeded = false;
  }
  try {
    db.Close();
  } catch (const SqliteException& error) {
    LogFailure(error);
    succeeded = false;
  }
  return succeeded;
}

bool OfflineService::Init(const std::string& path) {
  databasePath_ = path;
  if (databasePath_.empty()) {
    // An empty name would make SQLite open a private temporary database that
    // vanishes with each connection.
    LOG(ERROR) << "Offline database path is empty";
    return false;
  }
  return WithDatabase([](SqliteDb& db) {
    // Before the first table, so that a new file gets it; an existing one
    // keeps the size it was made with.
    db.ExecUpdate(kNewDatabasePageSize);
    for (const TableSchema& table : OfflineSchema::Tables()) {
      if (!db.TableExists(table.name.c_str())) db.ExecUpdate(table.createSql.c_str());
    }
    CreateUserIndexes(db);
    db.ExecUpdate(kCreateDownloadTable);
    ListDigestTable::Create(db);
  });
}

bool OfflineService::Attach(const std::string& path) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  databasePath_ = path;
  return true;
}

bool OfflineService::CopyDatabase(const std::string& from, const std::string& to) {
  OfflineService source;
  source.databasePath_ = from;
  const bool copied = source.WithDatabase([&](SqliteDb& db) {
    SqlFormatBuffer sql;
    sql.Format("VACUUM INTO %Q", to.c_str());
    db.ExecUpdate(sql);
  });
  if (!copied) ::unlink(to.c_str());
  return copied;
}

int OfflineService::CountAccounts(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -1;
  int accounts = -1;
  OfflineService store;
  store.databasePath_ = path;
  store.WithDatabase([&](SqliteDb& db) { accounts = db.ExecScalar("SELECT count(*) FROM PELMO_User", 0); });
  return accounts;
}

const char* OfflineService::SaveRefusal(SqliteDb& db, const std::string& userName, int loginId,
                                      bool* stored) const {
  SqlFormatBuffer sql;
  sql.Format("SELECT count(*) FROM PELMO_User WHERE s_UserName = %Q", userName.c_str());
  *stored = db.ExecScalar(sql, 0) != 0;
  if (*stored) {
    sql.Format("SELECT count(*) FROM PELMO_User WHERE s_UserName = %Q AND i_LoginID <> %d", userName.c_str(),
               loginId);
    return db.ExecScalar(sql, 0) != 0 ? "the name is stored with another login ID" : nullptr;
  }
  if (loginId != 0) {
    sql.Format("SELECT count(*) FROM PELMO_User WHERE i_LoginID = %d", loginId);
    if (db.ExecScalar(sql, 0) != 0) return "the login ID belongs to another name";
  }
  if (db.ExecScalar("SELECT count(*) FROM PELMO_User", 0) >= accountLimit_) return "account limit reached";
  return nullptr;
}

bool OfflineService::SaveUser(const std::string& userName, const std::string& password,
                              int loginId) {
  if (userName.empty()) {
    LOG(WARNING) << "Account save refused: empty user name";
    return false;
  }
  const std::string stored = PasswordHash::Make(password);
  if (stored.empty()) {
    LOG(ERROR) << "Password hash failure";
    return false;
  }
  // One transaction, so two terminals reporting the same new name at once
  // still leave one row for it.
  const char* refusal = nullptr;
  bool saved = WithDatabase([&](SqliteDb& db) {
    SqliteTransaction transaction(db);
    bool known = false;
    refusal = SaveRefusal(db, userName, loginId, &known);
    if (refusal != nullptr) return;
    SqlFormatBuffer sql;
    if (known) {
      sql.Format("UPDATE PELMO_User SET s_PassWord = %Q WHERE s_UserName = %Q", stored.c_str(),
                 userName.c_str());
    } else {
      sql.Format("INSERT INTO PELMO_User (s_UserName, s_PassWord, i_LoginID) VALUES(%Q, %Q, %d)",
                 userName.c_str(), stored.c_str(), loginId);
    }
    db.ExecUpdate(sql);
    transaction.Commit();
  });
  if (refusal != nullptr) LOG(WARNING) << "Account save refused: " << refusal;
  return saved && refusal == nullptr;
}

bool OfflineService::CheckUser(const std::string& userName, const std::string& password,
                               int* userId, bool* failed) {
  return CheckAccount(userName, password, userId, nullptr, failed);
}

bool OfflineService::VerifyAccount(const std::string& userName, const std::string& password, int* userId,
                                   bool* dataMissing, bool* failed) {
  *dataMissing = true;
  return CheckAccount(userName, password, userId, dataMissing, failed);
}

bool OfflineService::CheckAccount(const std::string& userName, const std::string& password, int* userId,
                                  bool* dataMissing, bool* failed) {
  bool found = false;
  int id = 0;
  std::string stored;
  bool read = WithDatabase([&](SqliteDb& db) {
    SqlFormatBuffer sql;
    sql.Format("SELECT ID, s_PassWord FROM PELMO_User WHERE s_UserName = %Q LIMIT 1",
               userName.c_str());
    SqliteQuery query = db.ExecQuery(sql);
    while (!query.AtEnd()) {
      id = DecimalOf(query.FieldText(0));
      stored = TextOf(query.FieldText(1));
      found = true;
      query.NextRow();
    }
    query.Finalize();
    if (found && dataMissing != nullptr) *dataMissing = DataMissingOn(db, id);
  }, kVerifyBusyTimeoutMs);
  if (failed != nullptr) *failed = !read;
  if (!found) return false;
  *userId = id;
  if (password.empty()) return false;
  // The slow hash runs with no connection open, so it holds no lock.
  switch (PasswordHash::Check(password, stored)) {
    case PasswordHash::Verdict::kMatch:
      return true;
    case PasswordHash::Verdict::kMatchInClear:
      RehashClearPassword(id, password);
      return true;
    case PasswordHash::Verdict::kMismatch:
      break;
  }
  return false;
}

void OfflineService::RehashClearPassword(int userId, const std::string& clearPassword) {
  const std::string stored = PasswordHash::Make(clearPassword);
  if (stored.empty()) return;
  // Only while the row still holds that clear text: a SaveUser in between
  // has already stored a hash of the current password.
  WithDatabase([&](SqliteDb& db) {
    SqlFormatBuffer sql;
    sql.Format("UPDATE PELMO_User SET s_PassWord = %Q WHERE ID = %d AND s_PassWord = %Q",
               stored.c_str(), userId, clearPassword.c_str());
    db.ExecUpdate(sql);
  });
}

bool OfflineService::IsDataMissing(int userId, bool* failed) {
  bool missing = true;
  bool read = WithDatabase([&](SqliteDb& db) { missing = DataMissingOn(db, userId); }, kVerifyBusyTimeoutMs);
  if (failed != nullptr) *failed = !read;
  return missing;
}

bool OfflineService::DataMissingOn(SqliteDb& db, int userId) {
  if (db.ExecScalar("select count(*) from PELMO_PropertyCommon", 0) == 0) return true;
  if (db.ExecScalar("select count(*) from PELMO_PropertyRegion", 0) == 0) return true;
  const OfflineTable userTables[] = {OfflineTable::kRentHouse, OfflineTable::kSaleHouse,
                                     OfflineTable::kRentCustomer, OfflineTable::kSaleCustomer};
  SqlFormatBuffer sql;
  for (OfflineTable table : userTables) {
    // Only whether a row exists matters: stop at the first one found
    // instead of counting them all.
    sql.Format("select count(*) from (select 1 from %s WHERE i_UserID = %d LIMIT 1)",
               OfflineSchema::Table(table).name.c_str(), userId);
    if (db.ExecScalar(sql, 0) > 0) return false;
  }
  return true;
}

std::map<int, std::string> OfflineService::ListUsers() {
  std::map<int, std::string> users;
  WithDatabase([&](SqliteDb& db) {
    SqliteQuery query = db.ExecQuery("SELECT ID, i_LoginID  FROM PELMO_User");
    while (!query.AtEnd()) {
      users.emplace(DecimalOf(query.FieldText(0)), TextOf(query.FieldText(1)));
      query.NextRow();
    }
    query.Finalize();
  });
  return users;
}

bool OfflineService::SaveRows(OfflineTable which, int userId, const Json::Value& records) {
  const TableSchema& table = OfflineSchema::Table(which);
  if (records.isNull()) return true;
  if (records.type() != Json::arrayValue) {
    LOG(WARNING) << "Record list is not an array: " << table.name;
    return false;
  }
  std::vector<RecordRows> parts;
  parts.emplace_back(table);
  parts[0].Reserve(records.size());
  for (const Json::Value& record : records) parts[0].Append(record);
  if (parts[0].size() != records.size()) {
    LOG(WARNING) << "Records that are not objects skipped: " << records.size() - parts[0].size() << " in "
                 << table.name;
  }
  return SaveRows(userId, parts);
}

bool OfflineService::SaveRows(int userId, const std::vector<RecordRows>& parts, const std::string& digest) {
  size_t rows = 0;
  for (const RecordRows& part : parts) rows += part.size();
  // Without a single record the previous rows stay: an empty or failed
  // download must not wipe them.
  if (rows == 0) return true;
  return WithDatabase([&](SqliteDb& db) {
    SqliteTransaction transaction(db);
    ReplaceRows(db, userId, parts, digest);
    transaction.Commit();
  });
}

void OfflineService::ReplaceRows(SqliteDb& db, int userId, const std::vector<RecordRows>& parts,
                                 const std::string& digest) {
  const TableSchema& table = parts[0].table();
  SqlFormatBuffer sql;
  if (table.perUser) {
    sql.Format("DELETE FROM %s WHERE i_UserID=%d", table.name.c_str(), userId);
  } else {
    sql.Format("DELETE FROM %s", table.name.c_str());
  }
  db.ExecUpdate(sql);
  RecordWriter writer(db, table);
  for (const RecordRows& part : parts) writer.Insert(part, userId);
  writer.Finish();
  UpdateDigest(db, table, userId, digest);
}

bool OfflineService::SaveAccountRows(int userId, const std::string& loginId, const std::vector<RecordRows>& parts,
                                     const std::string& digest) {
  size_t rows = 0;
  for (const RecordRows& part : parts) rows += part.size();
  if (rows == 0) return true;
  bool gone = false;
  const bool saved = WithDatabase([&](SqliteDb& db) {
    // The check and the write in one transaction: a removal commits before
    // it (nothing is written) or after it (and takes these rows along).
    SqliteTransaction transaction(db);
    gone = !AccountStored(db, userId, loginId);
    if (gone) return;
    ReplaceRows(db, userId, parts, digest);
    transaction.Commit();
  });
  if (saved && gone) {
    LOG(INFO) << "Offline download: account " << userId << " was removed during the pass; its "
              << parts[0].table().name << " rows are not written";
  }
  return saved;
}

bool OfflineService::MarkDownloaded(const std::map<int, std::string>& accounts) {
  const long long now = static_cast<long long>(std::time(nullptr));
  // A note, not data: it waits no longer for the database than a
  // verification does, so a pass is never held up by it.
  return WithDatabase(
      [&](SqliteDb& db) {
        SqliteTransaction transaction(db);
        SqlFormatBuffer sql;
        for (const auto& [userId, loginId] : accounts) {
          sql.Format(
              "INSERT OR REPLACE INTO %s (i_UserID, i_LoginID, i_LastDownload) SELECT ID, i_LoginID, %lld "
              "FROM PELMO_User WHERE ID = %d AND CAST(i_LoginID AS TEXT) = %Q",
              kDownloadTable, now, userId, loginId.c_str());
          db.ExecUpdate(sql);
        }
        transaction.Commit();
      },
      kVerifyBusyTimeoutMs);
}

bool OfflineService::ListAccounts(std::vector<AccountSummary>* accounts) {
  accounts->clear();
  return WithDatabase([&](SqliteDb& db) {
    SqliteTransaction snapshot(db, SqliteTransaction::Kind::kRead);
    // A database of an older version may lack the host's table until Init.
    const bool downloads = db.TableExists(kDownloadTable);
    SqliteQuery query = db.ExecQuery("SELECT ID, s_UserName, i_LoginID FROM PELMO_User ORDER BY ID");
    while (!query.AtEnd()) {
      AccountSummary account;
      account.userId = DecimalOf(query.FieldText(0));
      account.userName = TextOf(query.FieldText(1));
      account.loginId = TextOf(query.FieldText(2));
      accounts->push_back(account);
      query.NextRow();
    }
    query.Finalize();
    SqlFormatBuffer sql;
    for (AccountSummary& account : *accounts) {
      for (size_t list = 0; list < 4; ++list) {
        sql.Format("SELECT count(*) FROM %s WHERE i_UserID = %d", OfflineSchema::Table(kUserTables[list]).name.c_str(),
                   account.userId);
        account.rows[list] = db.ExecScalar(sql, 0);
      }
      if (!downloads) continue;
      sql.Format("SELECT i_LastDownload FROM %s WHERE i_UserID = %d", kDownloadTable, account.userId);
      SqliteQuery time = db.ExecQuery(sql);
      if (!time.AtEnd()) account.lastDownload = std::atoll(TextOf(time.FieldText(0)).c_str());
      time.Finalize();
    }
    snapshot.Commit();
  });
}

OfflineService::ForgetResult OfflineService::ForgetAccount(const std::string& userName, long long* rows) {
  *rows = 0;
  bool found = false;
  const bool done = WithDatabase([&](SqliteDb& db) {
    SqliteTransaction transaction(db);
    SqlFormatBuffer sql;
    sql.Format("SELECT ID FROM PELMO_User WHERE s_UserName = %Q", userName.c_str());
    SqliteQuery query = db.ExecQuery(sql);
    std::vector<int> ids;
    for (; !query.AtEnd(); query.NextRow()) ids.push_back(DecimalOf(query.FieldText(0)));
    query.Finalize();
    found = !ids.empty();
    // A database of an older version may lack the host's tables until Init.
    const bool digests = db.TableExists(ListDigestTable::kName);
    for (int id : ids) {
      for (OfflineTable table : kUserTables) {
        sql.Format("DELETE FROM %s WHERE i_UserID = %d", OfflineSchema::Table(table).name.c_str(), id);
        *rows += db.ExecUpdate(sql);
        if (digests) ListDigestTable::Drop(db, OfflineSchema::Table(table), id);
      }
      if (db.TableExists(kDownloadTable)) {
        sql.Format("DELETE FROM %s WHERE i_UserID = %d", kDownloadTable, id);
        db.ExecUpdate(sql);
      }
      sql.Format("DELETE FROM PELMO_User WHERE ID = %d", id);
      db.ExecUpdate(sql);
    }
    transaction.Commit();
  });
  if (!done) return ForgetResult::kFailed;
  if (!found) return ForgetResult::kNoSuchAccount;
  LOG(INFO) << "Account removed by the administrator, with " << *rows << " rows";
  return ForgetResult::kForgotten;
}

void OfflineService::UpdateDigest(SqliteDb& db, const TableSchema& table, int userId, const std::string& digest) {
  // A database replaced or changed while the host runs may have lost the
  // digest table or have one of another shape: the second attempt makes it
  // anew first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt > 0) ListDigestTable::Create(db);
      if (digest.empty()) {
        ListDigestTable::Drop(db, table, userId);
      } else {
        ListDigestTable::Record(db, table, userId, digest);
      }
      return;
    } catch (const SqliteException& error) {
      // Without its transaction nothing more may run here: it would commit
      // on its own, apart from the rows.
      if (!db.InTransaction()) throw;
      if (attempt > 0) {
        LOG(WARNING) << "List digest not updated for " << table.name << ": " << error.Code() << ":"
                     << error.Message();
      }
    }
  }
  // The rows matter, the digest does not: without one the list is only
  // written again by the next download. But a digest left from the rows
  // before would vouch for rows it was not written with, so the write fails
  // (its rows stay as they were) when such a digest can still be read. (An
  // error that ended the transaction fails the commit all the same.)
  bool stale = false;
  try {
    ListDigestTable::Drop(db, table, userId);
  } catch (const SqliteException&) {
    if (!db.InTransaction()) throw;
    try {
      stale = ListDigestTable::Holds(db, table, userId);
    } catch (const SqliteException&) {
      if (!db.InTransaction()) throw;
      // A digest that cannot be read vouches for nothing.
    }
  }
  if (stale) throw SqliteException(SqliteException::kLayerError, "List digest cannot be replaced");
}

bool OfflineService::ListUnchanged(OfflineTable which, int userId, const std::string& digest) {
  if (digest.empty()) return false;
  bool unchanged = false;
  WithDatabase(
      [&](SqliteDb& db) { unchanged = ListDigestTable::Matches(db, OfflineSchema::Table(which), userId, digest); });
  return unchanged;
}

bool OfflineService::SaveRentHouses(int userId, const Json::Value& records) {
  return SaveRows(OfflineTable::kRentHouse, userId, records);
}

bool OfflineService::SaveSaleHouses(int userId, const Json::Value& records) {
  return SaveRows(OfflineTable::kSaleHouse, userId, records);
}

bool OfflineService::SaveRentCustomers(int userId, const Json::Value& records) {
  return SaveRows(OfflineTable::kRentCustomer, userId, records);
}

bool OfflineService::SaveSaleCustomers(int userId, const Json::Value& records) {
  return SaveRows(OfflineTable::kSaleCustomer, userId, records);
}

bool OfflineService::SavePropertyCommon(const Json::Value& records) {
  return SaveRows(OfflineTable::kPropertyCommon, 0, records);
}

bool OfflineService::SavePropertyRegion(const Json::Value& records) {
  return SaveRows(OfflineTable::kPropertyRegion, 0, records);
}

DatabaseImage OfflineService::UserSnapshot(int userId) {
  if (databasePath_.empty()) {
    LOG(ERROR) << "Offline database path is not set";
    return DatabaseImage();
  }
  try {
    return SnapshotBuilder(databasePath_, busyTimeoutMs_).Build(userId);
  } catch (const SqliteException& error) {
    LogFailure(error);
    return DatabaseImage();
  }
}

}  // namespace vantu
