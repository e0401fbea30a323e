#include "host/unit/TerminalRequests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/store/OfflineService.h"
#include "host/store/SqliteDb.h"
#include "host/unit/SnapshotPacket.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

// A store with two accounts: "ann" (ID 1) holds offline data, "bob" (ID 2) none.
class TerminalRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.Init(files_.Path()));
    ASSERT_TRUE(store_.SaveUser("ann", "pw-ann", 11));
    ASSERT_TRUE(store_.SaveUser("bob", "pw-bob", 12));
    files_.Exec(
        "insert into PELMO_PropertyCommon (s_PropertyName) values ('c');"
        "insert into PELMO_PropertyRegion (s_PropertyName) values ('r');"
        "insert into PELMO_RentHouse (i_UserID, s_HouseNO) values (1, 'ann-house');");
  }

  // The receipt's (requestType, result), or (-1, -1) when the answer is no receipt.
  static std::pair<int, int> ReceiptOf(const std::unique_ptr<Packet>& answer) {
    if (!answer || answer->type != kReceiptPacket) return {-1, -1};
    auto* receipt = static_cast<ReceiptPacket*>(answer.get());
    return {receipt->requestType, receipt->result};
  }

  TestDatabase files_;
  OfflineService store_;
  TerminalRequests requests_{&store_};
};

TEST_F(TerminalRequestsTest, ReceiptsFollowTheProtocolTable) {
  struct Case {
    const char* what;
    std::unique_ptr<Packet> request;
    std::pair<int, int> receipt;
  };
  Case cases[] = {
      {"verified with data", std::make_unique<AccountPacket>("ann", "pw-ann", "11", true), {1, 1}},
      {"verified without data", std::make_unique<AccountPacket>("bob", "pw-bob", "12", true), {1, 6}},
      {"wrong password", std::make_unique<AccountPacket>("ann", "wrong", "11", true), {1, 5}},
      {"unknown name", std::make_unique<AccountPacket>("eve", "pw", "13", true), {1, 4}},
      {"wrong tag", std::make_unique<AuthorizePacket>("SOMEONE"), {2, 2}},
      {"other command", std::make_unique<CommandPacket>(2), {0, 7}},
      {"a receipt", std::make_unique<ReceiptPacket>(1, 1), {0, 7}},
      {"a file", std::make_unique<SqliteFilePacket>(std::vector<uint8_t>{1, 2}), {0, 7}},
      {"database unverified", std::make_unique<CommandPacket>(CommandPacket::kSendDatabase), {0, 7}},
  };
  for (Case& c : cases) {
    ConnectionState state;
    EXPECT_EQ(ReceiptOf(requests_.Answer(&state, *c.request)), c.receipt) << c.what;
  }
}

TEST_F(TerminalRequestsTest, RightTagIsAnsweredWithTheHostTag) {
  AuthorizePacket hello(kClientTag);
  auto answer = requests_.Answer(nullptr, hello);
  ASSERT_EQ(answer->type, kAuthorizePacket);
  EXPECT_EQ(static_cast<AuthorizePacket*>(answer.get())->tag, kHostTag);
}

TEST_F(TerminalRequestsTest, DatabaseGoesOnlyToTheLastVerifiedAccount) {
  ConnectionState state;
  AccountPacket ann("ann", "pw-ann", "11", true);
  CommandPacket send(CommandPacket::kSendDatabase);
  ASSERT_EQ(ReceiptOf(requests_.Answer(&state, ann)), std::make_pair(1, 1));
  auto database = requests_.Answer(&state, send);
  ASSERT_NE(dynamic_cast<SnapshotPacket*>(database.get()), nullptr);
  EXPECT_FALSE(static_cast<SnapshotPacket*>(database.get())->image.empty());

  // A failed verification on the same connection takes the right away again.
  AccountPacket wrong("ann", "wrong", "11", true);
  requests_.Answer(&state, wrong);
  EXPECT_EQ(ReceiptOf(requests_.Answer(&state, send)), std::make_pair(0, 7));
  // Another connection never had it.
  EXPECT_EQ(ReceiptOf(requests_.Answer(nullptr, send)), std::make_pair(0, 7));
}

TEST_F(TerminalRequestsTest, ALockedDatabaseGivesNoVerdictAndHoldsNoOneLong) {
  // A download holds the database for as long as its transaction takes; a
  // terminal waits 0.9 s for its verdict.
  SqliteDb holder;
  holder.Open(files_.Path().c_str());
  holder.ExecUpdate("BEGIN EXCLUSIVE");
  ConnectionState state;
  AccountPacket ann("ann", "pw-ann", "11", true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiptOf(requests_.Answer(&state, ann)), std::make_pair(1, 7));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(state.verifiedUserId, 0) << "no hand-out on an unchecked account";
  holder.ExecUpdate("ROLLBACK");
  EXPECT_EQ(ReceiptOf(requests_.Answer(&state, ann)), std::make_pair(1, 1));
}

TEST_F(TerminalRequestsTest, SaveStoresTheAccountWithItsLoginId) {
  struct Case {
    const char* loginId;
    const char* stored;
  } cases[] = {{"42", "42"}, {"7abc", "7"}, {"abc", "0"}, {"99999999999", "0"}};
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "new" + std::to_string(n++);
    AccountPacket save(name, "pw", c.loginId, false);
    EXPECT_EQ(ReceiptOf(requests_.Answer(nullptr, save)), std::make_pair(0, 7)) << c.loginId;
    EXPECT_EQ(files_.Value("select i_LoginID from PELMO_User where s_UserName = '" + name + "'"), c.stored)
        << c.loginId;
  }
}

}  // namespace
}  // namespace vantu
