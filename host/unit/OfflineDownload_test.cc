#include "host/unit/OfflineDownload.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "cloud/WebServiceClient.h"
#include "config/DataProc.h"
#include "host/store/OfflineService.h"
#include "testing/TestFolder.h"
#include "tools/CloudProcess.h"

namespace vantu {
namespace {

// Seven pages of two rows for every list: the rows of page 7 must never be stored.
Json::Value SampleFixture() {
  return ReadFixtureWithPages(std::string(VANTU_SOURCE_DIR) + "/tools/sample-fixture.json", 7, 2);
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
    ASSERT_TRUE(cloud_.Start(std::string(VANTU_PROGRAM_DIR) + "/VantuCloud", SampleFixture(), &error)) << error;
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

  size_t Calls(const std::string& operation) {
    size_t n = 0;
    for (const Json::Value& line : cloud_.Journal()) n += line["operation"].asString() == operation;
    return n;
  }

  bool WaitForCalls(const std::string& operation, size_t n) {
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
  EXPECT_EQ(Calls("Terminal_GetRentHouseListByXY"), 0u);
  EXPECT_EQ(Calls("Terminal_GetAccessFlag"), 1u);
  EXPECT_GT(Rows("PELMO_PropertyCommon"), 0);
  EXPECT_GT(Rows("PELMO_PropertyRegion"), 0);
}

TEST_F(OfflineDownloadTest, StoresPagesOneToSixOfEveryList) {
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  int userId = 0;
  ASSERT_TRUE(store_.CheckUser("limin", "pw", &userId));
  for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, userId), 12) << table;
  EXPECT_EQ(Calls("Terminal_GetSaleCustomerList"), 6u) << "all six pages are asked for";
}

TEST_F(OfflineDownloadTest, AFailedCallOnPageFourKeepsEveryPreviousRow) {
  ASSERT_TRUE(store_.SaveUser("limin", "pw", 2001));
  download_->RunPass();
  int userId = 0;
  ASSERT_TRUE(store_.CheckUser("limin", "pw", &userId));

  // The next pass would store one row per page, but the sale-customer call of page 4 fails.
  Json::Value change;
  change["merge"]["lists"]["*"]["rentHouses"]["rowsPerPage"] = 1;
  change["merge"]["lists"]["*"]["saleCustomers"]["rowsPerPage"] = 1;
  Json::Value rule;
  rule["operation"] = "Terminal_GetSaleCustomerList";
  rule["page"] = "4";
  rule["action"] = "fault";
  change["addRules"].append(rule);
  ASSERT_TRUE(cloud_.Control(change));
  download_->RunPass();
  for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, userId), 12) << table;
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

TEST_F(OfflineDownloadTest, StoppingDuringAPassWritesNothingMore) {
  ASSERT_TRUE(store_.SaveUser("first", "pw", 3001));
  ASSERT_TRUE(store_.SaveUser("second", "pw", 3002));
  Json::Value change;
  Json::Value rule;
  rule["operation"] = "Terminal_GetRentHouseListByXY";
  rule["delayMs"] = 200;
  change["addRules"].append(rule);
  ASSERT_TRUE(cloud_.Control(change));

  std::thread pass([this] { download_->RunPass(); });
  ASSERT_TRUE(WaitForCalls("Terminal_GetRentHouseListByXY", 1));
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
    rule["operation"] = "Terminal_GetRentHouseListByXY";
    rule["page"] = page;
    rule["action"] = "huge";
    rule["bytes"] = static_cast<Json::Int64>(33) << 20;
    change["addRules"].append(rule);
  }
  ASSERT_TRUE(cloud_.Control(change));
  download_->RunPass();
  for (const char* table : kPerUserTables) EXPECT_EQ(Rows(table, userId), 12) << table;
  EXPECT_EQ(Calls("Terminal_GetRentHouseListByXY"), 6u + 2u) << "the account stops at the answer over its cap";
}

}  // namespace
}  // namespace vantu
