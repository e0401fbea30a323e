#include "host/unit/OfflineDownload.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "cloud/ListOperation.h"
#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "schema/OfflineSchema.h"
#include "host/store/OfflineService.h"
#include "testing/LogCapture.h"
#include "testing/TestFolder.h"
#include "cloud_standin/CloudProcess.h"

namespace vantu {
namespace {

// Seven pages of two rows for every list: the rows of page 7 must never be stored.
Json::Value SampleFixture() {
  return ReadSampleFixtureWithPages(7, 2);
}

long long Count(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  long long count = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return count;
}

class OfflineDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    std::string error;
    ASSERT_TRUE(cloud_.Start(SampleFixture(), &error)) << error;
    std::string program = root_ + "/program/";
    ::mkdir(program.c_str(), 0700);
    ::mkdir((program + "data").c_str(), 0700);
    ::mkdir((program + "config").c_str(), 0700);
    ::mkdir((root_ + "/user").c_str(), 0700);
    std::ifstream templates(std::string(VANTU_SOURCE_DIR) + "/install/data/CmdJson.xml", std::ios::binary);
    std::ofstream(program + "data/CmdJson.xml") << templates.rdbuf();
    std::ofstream(program + "config/config.cfg") << "{\"urlhost\":\"127.0.0.1\",\"urlport\":\"" << cloud_.port()
                                                   << "\"}";
    std::ofstream(program + "config/cor.cfg") << "CompanyID#DEMO-KEY";
    dataProc_ = std::make_unique<DataProc>(program, root_ + "/user/");
    dataProc_->SetCompanyId("1001");
    client_ = std::make_unique<WebServiceClient>(cloud_.Endpoint());
    database_ = root_ + "/pelmo_offline.db";
    ASSERT_TRUE(store_.Init(database_));
    download_ = std::make_unique<OfflineDownload>(dataProc_.get(), client_.get(), &store_);
  }

  void TearDown() override {
    download_.reset();
    cloud_.Stop();
  }

  long long Rows(const char* table, int userId) {
    return Count(database_, std::string("SELECT count(*) FROM ") + table + " WHERE i_UserID=" + std::to_string(userId));
  }
  long long Rows(const char* table) { return Count(database_, std::string("SELECT count(*) FROM ") + table); }

  size_t Calls(ListOperation list) {
    const std::string operation = ListOperationName(list);
    size_t n = 0;
    for (const Json::Value& line : cloud_.Journal()) n += line["operation"].asString() == operation;
    return n;
  }

  bool WaitForCalls(ListOperation operation, size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (Calls(operation) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TestFolder temp_{"download"};
  std::string root_;
  std::string database_;
  CloudProcess cloud_;
  std::unique_ptr<DataProc> dataProc_;
  std::unique_ptr<WebServiceClient> client_;
  OfflineService store_;
  std::unique_ptr<OfflineDownload> download_;
};

const char* const kPerUserTables[] = {"PELMO_RentHouse", "PELMO_SaleHouse", "PELMO_RentCustomer", "PELMO_SaleCustomer"};

TEST_F(OfflineDownloadTest, WithoutAccountsOnlyTheOptionTablesAreRefreshed) {
  download_->RunPass();
  EXPECT_EQ(Calls(ListOperation::kRentHouses), 0u);
  EXPECT_EQ(Calls(ListOperation::kAccessFlags), 1u);
  EXPECT_GT(Rows("PELMO_PropertyCommon"), 0);
  EXPECT_GT(Rows("PELMO_PropertyRegion"), 0);
}

TEST_F(OfflineDownloadTest, StoresPagesOneToSixOfEveryList) {
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  int userId = 0;
  ASSERT_TRUE(store_.CheckUser("limin", "pw", &userId));
  for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, userId), 12) << table;
  EXPECT_EQ(Calls(ListOperation::kSaleCustomers), 6u) << "all six pages are asked for";
  std::vector<AccountSummary> accounts;
  ASSERT_TRUE(store_.ListAccounts(&accounts));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_GT(accounts[0].lastDownload, 0) << "the administrator sees when the account was downloaded";
}

TEST_F(OfflineDownloadTest, AFailedOrUnreadablePageFourKeepsEveryPreviousRow) {
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  int userId = 0;
  ASSERT_TRUE(store_.CheckUser("limin", "pw", &userId));

  // Each further pass would store one row per page, but the sale-customer
  // page 4 fails: a SOAP fault, or a result that is an error document
  // instead of the JSON list.
  Json::Value lists;
  lists["merge"]["lists"]["*"]["rentHouses"]["rowsPerPage"] = 1;
  lists["merge"]["lists"]["*"]["saleCustomers"]["rowsPerPage"] = 1;
  ASSERT_TRUE(cloud_.Control(lists));
  for (const char* action : {"fault", "error"}) {
    Json::Value change;
    Json::Value rule;
    rule["operation"] = ListOperationName(ListOperation::kSaleCustomers);
    rule["page"] = "4";
    rule["action"] = action;
    rule["times"] = 1;
    change["addRules"].append(rule);
    ASSERT_TRUE(cloud_.Control(change));
    download_->RunPass();
    for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, userId), 12) << action << " " << table;
  }
  download_->RunPass();
  EXPECT_EQ(Rows("PELMO_SaleCustomer", userId), 6) << "a pass without faults stores the new lists";
}

// The list calls of the journal as "login operation page", in the order received.
std::vector<std::string> ListCalls(const std::vector<Json::Value>& journal) {
  std::vector<std::string> calls;
  for (const Json::Value& line : journal) {
    const std::string input = line["input"].asString();
    const size_t login = input.find("<i_LoginID>");
    const size_t page = input.find("<PageIndex>");
    if (login == std::string::npos || page == std::string::npos) continue;
    calls.push_back(input.substr(login + 11, input.find('<', login + 11) - login - 11) + " " +
                    line["operation"].asString() + " " + input.substr(page + 11, input.find('<', page + 11) - page - 11));
  }
  return calls;
}

// What one after the other would send: per account, page by page, the four lists.
std::vector<std::string> SequentialCalls(const std::vector<std::string>& logins) {
  const ListOperation operations[] = {ListOperation::kRentHouses, ListOperation::kSaleHouses,
                                      ListOperation::kRentCustomers, ListOperation::kSaleCustomers};
  std::vector<std::string> calls;
  for (const std::string& login : logins) {
    for (int page = 1; page <= 6; ++page) {
      for (const ListOperation operation : operations) {
        calls.push_back(login + " " + ListOperationName(operation) + " " + std::to_string(page));
      }
    }
  }
  return calls;
}

TEST_F(OfflineDownloadTest, FetchingAheadKeepsTheCallsInOrderAndStopsRightAfterABadPage) {
  ASSERT_TRUE(store_.SaveUser("first", "pw", 3001));
  ASSERT_TRUE(store_.SaveUser("second", "pw", 3002));
  download_->RunPass();
  std::vector<std::string> expected = SequentialCalls({"3001", "3002"});
  EXPECT_EQ(ListCalls(cloud_.Journal()), expected);

  // A bad page of the first account, the rent customers of page 3 (call 11):
  // after a failed call nothing more is asked for the account; after an
  // answer that reports an error at most the call already under way (call
  // 12) went out: it may start while the error is read, or not.
  const struct {
    const char* action;
    size_t fewestCallsOfTheFirst;
    size_t mostCallsOfTheFirst;
  } cases[] = {{"fault", 11, 11}, {"drop", 11, 11}, {"error", 11, 12}};
  for (const auto& c : cases) {
    Json::Value change;
    change["merge"]["lists"]["*"]["rentHouses"]["rowsPerPage"] = 1;  // what a good pass would store
    Json::Value rule;
    rule["operation"] = ListOperationName(ListOperation::kRentCustomers);
    rule["loginId"] = "3001";
    rule["page"] = "3";
    rule["action"] = c.action;
    rule["times"] = 1;
    change["addRules"].append(rule);
    ASSERT_TRUE(cloud_.Control(change));
    const size_t before = ListCalls(cloud_.Journal()).size();
    download_->RunPass();
    const std::vector<std::string> all = ListCalls(cloud_.Journal());
    const std::vector<std::string> pass(all.begin() + static_cast<long>(before), all.end());
    const size_t callsOfTheFirst = static_cast<size_t>(
        std::count_if(pass.begin(), pass.end(), [](const std::string& call) { return call.rfind("3001 ", 0) == 0; }));
    EXPECT_GE(callsOfTheFirst, c.fewestCallsOfTheFirst) << c.action;
    EXPECT_LE(callsOfTheFirst, c.mostCallsOfTheFirst) << c.action;
    std::vector<std::string> want(expected.begin(), expected.begin() + static_cast<long>(callsOfTheFirst));
    want.insert(want.end(), expected.begin() + 24, expected.end());
    EXPECT_EQ(pass, want) << c.action;
    int first = 0;
    int second = 0;
    ASSERT_TRUE(store_.CheckUser("first", "pw", &first));
    ASSERT_TRUE(store_.CheckUser("second", "pw", &second));
    EXPECT_EQ(Rows("PELMO_RentHouse", first), 12) << c.action << ": the first account keeps its rows";
    EXPECT_EQ(Rows("PELMO_RentHouse", second), 6) << c.action << ": the second account is stored";
    change = Json::Value();
    change["merge"]["lists"]["*"]["rentHouses"]["rowsPerPage"] = 2;
    ASSERT_TRUE(cloud_.Control(change));
    download_->RunPass();
  }
}

// While the first account's lists wait for the database (another writer
// holds it), the second account's first two calls go out and no more; the
// rest follow once the first account is written. A stop during those writes
// lets them end and nothing else: no further call, nothing of the second
// account written, no option command.
TEST_F(OfflineDownloadTest, TheNextAccountIsTakenInAsFastAsThePreviousOneIsWritten) {
  ASSERT_TRUE(store_.SaveUser("first", "pw", 3001));
  ASSERT_TRUE(store_.SaveUser("second", "pw", 3002));
  int first = 0;
  int second = 0;
  ASSERT_TRUE(store_.CheckUser("first", "pw", &first));
  ASSERT_TRUE(store_.CheckUser("second", "pw", &second));
  const std::vector<std::string> expected = SequentialCalls({"3001", "3002"});
  // While the first account's first list waits for the database: its 24
  // calls, and of the second account the six answers taken in ahead of the
  // writes and the two calls after them.
  const size_t whileWritesWait = 24 + 6 + 2;
  for (const bool stop : {false, true}) {
    // What this round's pass stores per rent-house page, told apart from the round before.
    const int rentHousesPerPage = stop ? 1 : 2;
    Json::Value change;
    change["merge"]["lists"]["*"]["rentHouses"]["rowsPerPage"] = rentHousesPerPage;
    ASSERT_TRUE(cloud_.Control(change));
    const long long secondRentHouses = Rows("PELMO_RentHouse", second);
    const size_t accessFlagsBefore = Calls(ListOperation::kAccessFlags);
    const size_t before = ListCalls(cloud_.Journal()).size();
    auto passCalls = [&] {
      const std::vector<std::string> all = ListCalls(cloud_.Journal());
      return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    };

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread pass([this] { download_->RunPass(); });
    bool overlapped = false;
    for (int i = 0; i < 500 && !overlapped; ++i) {
      overlapped = passCalls().size() >= whileWritesWait;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a call that must not come
    const std::vector<std::string> duringWrites = passCalls();
    if (stop) download_->RequestStop();
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    pass.join();

    EXPECT_TRUE(overlapped) << "stop " << stop << ": the second account's calls waited for the writes";
    EXPECT_EQ(duringWrites, std::vector<std::string>(expected.begin(), expected.begin() + whileWritesWait))
        << "stop " << stop;
    EXPECT_EQ(passCalls(), stop ? duringWrites : expected) << "stop " << stop;
    EXPECT_EQ(Rows("PELMO_RentHouse", first), 6 * rentHousesPerPage) << "stop " << stop;
    EXPECT_EQ(Rows("PELMO_RentHouse", second), stop ? secondRentHouses : 6 * rentHousesPerPage) << "stop " << stop;
    EXPECT_EQ(Calls(ListOperation::kAccessFlags), accessFlagsBefore + (stop ? 0 : 1)) << "stop " << stop;
  }
}

TEST_F(OfflineDownloadTest, AFailedOptionCommandKeepsThatTable) {
  download_->RunPass();
  long long region = Rows("PELMO_PropertyRegion");
  long long common = Rows("PELMO_PropertyCommon");
  Json::Value change;
  Json::Value rule;
  rule["command"] = "RegionConfig.GetList";
  rule["itemCode"] = "AreaSection";
  rule["action"] = "drop";
  change["addRules"].append(rule);
  change["merge"]["accessFlags"] = Json::Value(Json::arrayValue);  // no access flags: common is not stored
  ASSERT_TRUE(cloud_.Control(change));
  download_->RunPass();
  EXPECT_EQ(Rows("PELMO_PropertyRegion"), region);
  EXPECT_EQ(Rows("PELMO_PropertyCommon"), common);
}

TEST_F(OfflineDownloadTest, StopWhileTheTimerFiresIsSafe) {
  // Each round arms the first pass at once and stops at a slightly different
  // moment: before the pass, during it, or while it re-arms its timer. The
  // pass (cloud calls that fail at once on a closed port) must never reach a
  // queue that Stop has let go of.
  WebServiceClient deadCloud("http://127.0.0.1:9/Service.asmx");
  for (int round = 0; round < 200; ++round) {
    OfflineDownload download(dataProc_.get(), &deadCloud, &store_);
    download.Start(database_, std::chrono::milliseconds(0));
    std::this_thread::sleep_for(std::chrono::microseconds(round * 25));
    download.Stop();
  }
}

// Starts threads as the system does, except the starts (counted from 1) it
// is told to refuse, or to throw at as nothing should.
class ScriptedStarter : public ThreadStarter {
 public:
  explicit ScriptedStarter(std::set<int> refused, std::set<int> throwing = {})
      : refused_(std::move(refused)), throwing_(std::move(throwing)) {}

  bool Start(std::function<void()> body, std::thread* thread) override {
    const int start = ++starts_;
    if (throwing_.count(start) != 0) throw std::runtime_error("unforeseen");
    if (refused_.count(start) != 0) return false;
    return ThreadStarter::System().Start(std::move(body), thread);
  }

 private:
  const std::set<int> refused_;
  const std::set<int> throwing_;
  std::atomic<int> starts_{0};
};

// A pass of two accounts starts four threads: the fetching threads of the
// first and the second account, then the writing threads of the first and
// the second. A refused one ends the pass there: what is not written yet
// keeps its rows, no option list is fetched, and the next pass runs.
TEST_F(OfflineDownloadTest, AThreadThatCannotStartEndsThePassAndTheNextOneRuns) {
  ASSERT_TRUE(store_.SaveUser("first", "pw", 3001));
  ASSERT_TRUE(store_.SaveUser("second", "pw", 3002));
  download_->RunPass();
  int first = 0;
  int second = 0;
  ASSERT_TRUE(store_.CheckUser("first", "pw", &first));
  ASSERT_TRUE(store_.CheckUser("second", "pw", &second));
  // What any further pass would store: one rent house per page.
  Json::Value change;
  change["merge"]["lists"]["*"]["rentHouses"]["rowsPerPage"] = 1;
  ASSERT_TRUE(cloud_.Control(change));
  const struct {
    int refused;
    size_t listCalls;               // list calls the pass makes at least
    size_t mostListCalls;           // and at most
    long long firstRentHouses;      // after the pass
  } cases[] = {
      {1, 0, 0, 12},    // nothing fetched
      {2, 24, 24, 12},  // the first account fetched, nothing written
      {3, 24, 26, 12},  // the second account's first calls under way, nothing written
      {4, 48, 48, 6},   // the first account written, the second not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    ScriptedStarter starter({c.refused});
    OfflineDownload download(dataProc_.get(), client_.get(), &store_, starter);
    const size_t listCallsBefore = ListCalls(cloud_.Journal()).size();
    const size_t accessFlagsBefore = Calls(ListOperation::kAccessFlags);
    LogCapture log;
    download.RunPass();
    const size_t listCalls = ListCalls(cloud_.Journal()).size() - listCallsBefore;
    EXPECT_GE(listCalls, c.listCalls);
    EXPECT_LE(listCalls, c.mostListCalls);
    EXPECT_EQ(Rows("PELMO_RentHouse", first), c.firstRentHouses);
    for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, second), 12) << table;
    EXPECT_EQ(Calls(ListOperation::kAccessFlags), accessFlagsBefore) << "no option list in an ended pass";
    const std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(errors[0].find("no thread could be started"), std::string::npos) << errors[0];
  }
  download_->RunPass();
  EXPECT_EQ(Rows("PELMO_RentHouse", second), 6) << "the next pass stores the new lists";
}

TEST_F(OfflineDownloadTest, APassThatThrowsEndsWithAnErrorAndTheNextPassRuns) {
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  int userId = 0;
  ASSERT_TRUE(store_.CheckUser("limin", "pw", &userId));
  ScriptedStarter starter({}, {1});
  LogCapture log;
  OfflineDownload download(dataProc_.get(), client_.get(), &store_, starter);
  download.Start(database_, std::chrono::milliseconds(0), std::chrono::milliseconds(50));
  bool stored = false;
  for (int i = 0; i < 500 && !stored; ++i) {
    stored = Rows("PELMO_RentHouse", userId) == 12;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  download.Stop();
  EXPECT_TRUE(stored) << "the pass after the one that threw";
  const std::vector<std::string> errors = log.Errors();
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Offline download pass failed: unforeseen"), errors.end());
}

TEST_F(OfflineDownloadTest, StoppingDuringAPassWritesNothingMore) {
  ASSERT_TRUE(store_.SaveUser("first", "pw", 3001));
  ASSERT_TRUE(store_.SaveUser("second", "pw", 3002));
  Json::Value change;
  Json::Value rule;
  rule["operation"] = ListOperationName(ListOperation::kRentHouses);
  rule["delayMs"] = 200;
  change["addRules"].append(rule);
  ASSERT_TRUE(cloud_.Control(change));

  std::thread pass([this] { download_->RunPass(); });
  ASSERT_TRUE(WaitForCalls(ListOperation::kRentHouses, 1));
  download_->RequestStop();
  pass.join();

  for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table), 0) << table;
  EXPECT_EQ(Rows("PELMO_PropertyCommon"), 0);
  EXPECT_EQ(Rows("PELMO_PropertyRegion"), 0);
  for (const Json::Value& line : cloud_.Journal()) {
    EXPECT_EQ(line["input"].asString().find("3002"), std::string::npos) << "the second account was fetched";
  }
}

TEST_F(OfflineDownloadTest, AnAccountWhoseAnswersExceedTheirCapKeepsItsRows) {
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  int userId = 0;
  ASSERT_TRUE(store_.CheckUser("limin", "pw", &userId));

  // The next pass would store one sale house per page, but the rent-house
  // answers of pages 1 and 2 are 33 MiB each: each fits its own cap, together
  // they exceed the account's 64 MiB.
  Json::Value change;
  change["merge"]["lists"]["*"]["saleHouses"]["rowsPerPage"] = 1;
  for (const char* page : {"1", "2"}) {
    Json::Value rule;
    rule["operation"] = ListOperationName(ListOperation::kRentHouses);
    rule["page"] = page;
    rule["action"] = "huge";
    rule["bytes"] = static_cast<Json::Int64>(33) << 20;
    change["addRules"].append(rule);
  }
  ASSERT_TRUE(cloud_.Control(change));
  download_->RunPass();
  for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, userId), 12) << table;
  EXPECT_EQ(Calls(ListOperation::kRentHouses), 6u + 2u) << "the account stops at the answer over its cap";
}

const char* const kListTables[] = {"PELMO_RentHouse",    "PELMO_SaleHouse",      "PELMO_RentCustomer",
                                   "PELMO_SaleCustomer", "PELMO_PropertyCommon", "PELMO_PropertyRegion"};

void Exec(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  sqlite3_free(error);
  sqlite3_close(handle);
}

// Counts the rows inserted into each list table from now on. A list written
// again may well get the very same row IDs (its rows were the table's last),
// so only the inserts tell a rewrite from rows left alone.
void LogInserts(const std::string& db) {
  std::string sql = "CREATE TABLE test_inserts (tbl TEXT);";
  for (const char* table : kListTables) {
    sql += std::string("CREATE TRIGGER test_log_") + table + " AFTER INSERT ON " + table +
           " BEGIN INSERT INTO test_inserts VALUES ('" + table + "'); END;";
  }
  Exec(db, sql);
}

// The rows inserted per table since the last call (tables without any are left out).
std::map<std::string, long long> TakeInserts(const std::string& db) {
  std::map<std::string, long long> inserts;
  for (const char* table : kListTables) {
    const long long n = Count(db, std::string("SELECT count(*) FROM test_inserts WHERE tbl = '") + table + "'");
    if (n != 0) inserts[table] = n;
  }
  Exec(db, "DELETE FROM test_inserts");
  return inserts;
}

// The rent houses' memo changes with the cloud's generation: one row in 12,
// that is one page of the six stored, each generation.
Json::Value MemoChangesByGeneration() {
  Json::Value change;
  change["merge"]["rowTemplates"]["rentHouses"]["s_Memo"] = "memo {gen}";
  change["merge"]["changeEvery"] = 12;
  return change;
}

Json::Value Generation(int generation) {
  Json::Value change;
  change["merge"]["generation"] = generation;
  return change;
}

// A pass that finds every list as the one before left it writes nothing: it
// runs to its end while another connection holds the database's write lock,
// and inserts no row.
TEST_F(OfflineDownloadTest, ListsThatDidNotChangeAreNotWrittenAgain) {
  ASSERT_TRUE(store_.SaveUser("first", "pw", 3001));
  ASSERT_TRUE(store_.SaveUser("second", "pw", 3002));
  LogInserts(database_);
  download_->RunPass();
  EXPECT_EQ(TakeInserts(database_).size(), 6u);
  const size_t calls = Calls(ListOperation::kSaleCustomers);

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(database_.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::future<void> pass = std::async(std::launch::async, [this] { download_->RunPass(); });
  const bool ended = pass.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  pass.get();
  EXPECT_TRUE(ended) << "the pass waited for the write lock";
  EXPECT_EQ(Calls(ListOperation::kSaleCustomers), calls + 12) << "every page is still asked for";
  EXPECT_EQ(TakeInserts(database_), (std::map<std::string, long long>{}));
}

// One changed row changes its page: the whole list is written again, and no
// other list.
TEST_F(OfflineDownloadTest, OneChangedPageRewritesItsWholeListOnly) {
  ASSERT_TRUE(cloud_.Control(MemoChangesByGeneration()));
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  LogInserts(database_);
  ASSERT_TRUE(cloud_.Control(Generation(1)));  // row 11: page 6
  download_->RunPass();
  EXPECT_EQ(TakeInserts(database_), (std::map<std::string, long long>{{"PELMO_RentHouse", 12}}));
  EXPECT_EQ(Count(database_, "SELECT count(*) FROM PELMO_RentHouse WHERE s_Memo = 'memo 1'"), 1);
  EXPECT_EQ(Count(database_, "SELECT count(*) FROM PELMO_RentHouse WHERE s_Memo = 'memo 0'"), 11);
}

// A pass with a failed page writes nothing of the account, and leaves what
// the next pass compares with as it was: that pass writes nothing either.
TEST_F(OfflineDownloadTest, AFailedPageInAnUnchangedAccountChangesNothing) {
  ASSERT_TRUE(cloud_.Control(MemoChangesByGeneration()));
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  LogInserts(database_);
  Json::Value change = Generation(1);  // the rent houses change ...
  Json::Value rule;                     // ... but a sale-customer page fails
  rule["operation"] = ListOperationName(ListOperation::kSaleCustomers);
  rule["page"] = "4";
  rule["action"] = "fault";
  rule["times"] = 1;
  change["addRules"].append(rule);
  ASSERT_TRUE(cloud_.Control(change));
  download_->RunPass();
  EXPECT_EQ(TakeInserts(database_), (std::map<std::string, long long>{}));
  EXPECT_EQ(Count(database_, "SELECT count(*) FROM PELMO_RentHouse WHERE s_Memo = 'memo 0'"), 12);
  ASSERT_TRUE(cloud_.Control(Generation(0)));  // as the stored rows were read
  download_->RunPass();
  EXPECT_EQ(TakeInserts(database_), (std::map<std::string, long long>{}));
}

// Lists whose digest is gone, cannot be read or no longer matches the rows
// (the database changed by another hand, replaced or repaired) are written as
// if none had been kept, and are left alone again by the pass after.
TEST_F(OfflineDownloadTest, ListsWhoseDigestsAreMissingOrDoNotMatchTheirRowsAreWrittenAgain) {
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  int userId = 0;
  ASSERT_TRUE(store_.CheckUser("limin", "pw", &userId));
  const long long commonRows = Rows("PELMO_PropertyCommon");
  const long long regionRows = Rows("PELMO_PropertyRegion");
  LogInserts(database_);
  const struct {
    const char* what;
    const char* sql;
    std::map<std::string, long long> inserts;
  } cases[] = {
      {"a digest removed", "DELETE FROM PELMO_ListDigest WHERE s_TableName = 'PELMO_SaleHouse'",
       {{"PELMO_SaleHouse", 12}}},
      {"a digest that cannot be read",
       "UPDATE PELMO_ListDigest SET i_FirstID = 'first' WHERE s_TableName = 'PELMO_RentCustomer'",
       {{"PELMO_RentCustomer", 12}}},
      {"a row removed by another hand", "DELETE FROM PELMO_RentHouse WHERE ID = (SELECT max(ID) FROM PELMO_RentHouse)",
       {{"PELMO_RentHouse", 12}}},
      {"an option row added by another hand", "INSERT INTO PELMO_PropertyRegion (s_PropertyName) VALUES ('x')",
       {{"PELMO_PropertyRegion", regionRows}}},
      {"every digest gone", "DROP TABLE PELMO_ListDigest",
       {{"PELMO_RentHouse", 12},
        {"PELMO_SaleHouse", 12},
        {"PELMO_RentCustomer", 12},
        {"PELMO_SaleCustomer", 12},
        {"PELMO_PropertyCommon", commonRows},
        {"PELMO_PropertyRegion", regionRows}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exec(database_, c.sql);
    TakeInserts(database_);  // not the hand's own
    download_->RunPass();
    EXPECT_EQ(TakeInserts(database_), c.inserts);
    for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, userId), 12) << table;
    EXPECT_EQ(Rows("PELMO_PropertyRegion"), regionRows);
    download_->RunPass();
    EXPECT_EQ(TakeInserts(database_), (std::map<std::string, long long>{}))
        << "the next pass finds every list as it was written";
  }
}

}  // namespace
}  // namespace vantu
