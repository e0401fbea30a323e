/*
 * Tests TerminalRequests against a real OfflineService store kept in a TestDatabase file. Each
 * test builds a request packet, passes it to Answer or Classify with a fresh or prepared
 * ConnectionState, and decodes the reply as a terminal would. Read joins the reply's frame and any
 * database image and decodes exactly one frame from them. ReceiptOf reduces that frame to the
 * receipt's (requestType, result) pair, so most checks compare pairs. The fixture's requests_ uses
 * the default rate limits; the rate-limit test builds its own instance with a tiny rate.
 */
#include "host/unit/TerminalRequests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/store/OfflineService.h"
#include "host/store/SqliteDb.h"
#include "protocol/Frame.h"
#include "testing/TestDatabase.h"

namespace vantu {
namespace {

// A store with two accounts: "ann" (ID 1) holds offline data, "bob" (ID 2) none.
class TerminalRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init must succeed before any save; the ASSERT ends SetUp so that nothing later runs on a
    // store that failed to open.
    ASSERT_TRUE(store_.Init(files_.Path()));
    // ann is saved first so that she takes user ID 1, which the rent house row below refers to; 11
    // is her login ID, as the AccountPackets below send it.
    ASSERT_TRUE(store_.SaveUser("ann", "pw-ann", 11));
    ASSERT_TRUE(store_.SaveUser("bob", "pw-bob", 12));
    // One row in each property table and a rent house for user 1 give ann offline data, so her
    // verification yields result 1, while bob's yields 6.
    files_.Exec(
        "insert into PELMO_PropertyCommon (s_PropertyName) values ('c');"
        "insert into PELMO_PropertyRegion (s_PropertyName) values ('r');"
        "insert into PELMO_RentHouse (i_UserID, s_HouseNO) values (1, 'ann-house');");
  }

  // The packet a terminal reads from `reply`'s bytes on the wire (null when
  // they are not exactly one frame).
  static std::unique_ptr<Packet> Read(const TerminalReply& reply) {
    ByteBuffer wire;
    // The frame and the database image are written one after the other because Answer may return
    // only the header in frame and the image separately.
    wire.WriteBytes(reply.frame.data(), reply.frame.size());
    if (reply.database) wire.WriteBytes(reply.database->data(), reply.database->size());
    DecodedFrame frame = DecodeFrame(wire, UINT32_MAX);
    // Anything other than one whole packet with no bytes left over gives null, so a truncated
    // image or a trailing extra frame fails the test.
    if (frame.status != FrameStatus::kPacket || wire.Unread() != 0) return nullptr;
    return std::move(frame.packet);
  }

  // The receipt's (requestType, result), or (-1, -1) when the answer is no receipt.
  static std::pair<int, int> ReceiptOf(const TerminalReply& reply) {
    std::unique_ptr<Packet> answer = Read(reply);
    // (-1, -1) is a pair that no expected receipt uses, so a missing or non-receipt answer never
    // matches.
    if (!answer || answer->type != kReceiptPacket) return {-1, -1};
    auto* receipt = static_cast<ReceiptPacket*>(answer.get());
    return {receipt->requestType, receipt->result};
  }

  TestDatabase files_;
  OfflineService store_;
  // Members are built in declaration order, so store_ exists before requests_ takes its address
  // and is destroyed after it.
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
    // A fresh state for each case keeps a successful verification in one case from entitling the
    // "database unverified" hand-out.
    ConnectionState state;
    EXPECT_EQ(ReceiptOf(requests_.Answer(&state, *c.request)), c.receipt) << c.what;
  }
}

TEST_F(TerminalRequestsTest, RightTagIsAnsweredWithTheHostTag) {
  AuthorizePacket hello(kClientTag);
  // A null state is enough here: identification reads no connection state.
  TerminalReply reply = requests_.Answer(nullptr, hello);
  EXPECT_TRUE(reply.identified);
  auto answer = Read(reply);
  ASSERT_TRUE(answer != nullptr);
  ASSERT_EQ(answer->type, kAuthorizePacket);
  EXPECT_EQ(static_cast<AuthorizePacket*>(answer.get())->tag, kHostTag);
  // A wrong tag is still answered (receipt (2, 2)), but the reply is not marked as identified.
  EXPECT_FALSE(requests_.Answer(nullptr, AuthorizePacket("SOMEONE")).identified);
}

TEST_F(TerminalRequestsTest, DatabaseGoesOnlyToTheLastVerifiedAccount) {
  ConnectionState state;
  AccountPacket ann("ann", "pw-ann", "11", true);
  CommandPacket send(CommandPacket::kSendDatabase);
  ASSERT_EQ(ReceiptOf(requests_.Answer(&state, ann)), std::make_pair(1, 1));
  TerminalReply handout = requests_.Answer(&state, send);
  ASSERT_TRUE(handout.database != nullptr);
  // frame holds only the header; the image travels in database and is not copied into frame.
  EXPECT_EQ(handout.frame.size(), kFrameHeaderSize) << "the image follows its header as it is";
  auto database = Read(handout);
  ASSERT_TRUE(database != nullptr);
  EXPECT_EQ(database->type, kSqliteFilePacket);
  // The decoded file's size equals the image's size, which shows that the header's length covers
  // exactly the image.
  EXPECT_EQ(static_cast<SqliteFilePacket*>(database.get())->fileData.Size(), handout.database->size());

  // A failed verification on the same connection takes the right away again.
  AccountPacket wrong("ann", "wrong", "11", true);
  // The reply is ignored; only the failed verification's effect on state matters.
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
  // An exclusive transaction on a second connection locks the file, so the store cannot read while
  // it verifies.
  holder.ExecUpdate("BEGIN EXCLUSIVE");
  ConnectionState state;
  AccountPacket ann("ann", "pw-ann", "11", true);
  auto start = std::chrono::steady_clock::now();
  // A locked store gives (1, 7), not a wrong-password verdict.
  EXPECT_EQ(ReceiptOf(requests_.Answer(&state, ann)), std::make_pair(1, 7));
  // The store must give up before the terminal's 0.9 s wait ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(state.verifiedUserId, 0) << "no hand-out on an unchecked account";
  holder.ExecUpdate("ROLLBACK");
  // After the rollback, the same state verifies normally: the locked attempt left nothing behind.
  EXPECT_EQ(ReceiptOf(requests_.Answer(&state, ann)), std::make_pair(1, 1));
}

TEST_F(TerminalRequestsTest, SaveStoresTheAccountWithItsLoginId) {
  struct Case {
    const char* loginId;
    const char* stored;
  } cases[] = {{"42", "42"}, {"7abc", "7"}, {"abc", "0"}, {"99999999999", "0"}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case saves a new name, so the query finds that case's row.
    std::string name = "new" + std::to_string(n++);
    AccountPacket save(name, "pw", c.loginId, false);
    EXPECT_EQ(ReceiptOf(requests_.Answer(nullptr, save)), std::make_pair(0, 7)) << c.loginId;
    EXPECT_EQ(files_.Value("select i_LoginID from PELMO_User where s_UserName = '" + name + "'"), c.stored)
        << c.loginId;
  }
}

// Where each request is answered: only a save, a verification or a hand-out
// the connection is entitled to costs a worker's time.
TEST_F(TerminalRequestsTest, OnlyStoreWorkGoesToAWorker) {
  struct Case {
    const char* what;
    std::unique_ptr<Packet> request;
    int verifiedUserId;
    RequestHandling handling;
  };
  Case cases[] = {
      {"identification", std::make_unique<AuthorizePacket>(kClientTag), 0, RequestHandling::kAnswerNow},
      {"verification", std::make_unique<AccountPacket>("ann", "pw-ann", "11", true), 0, RequestHandling::kToWorker},
      {"save", std::make_unique<AccountPacket>("ann", "pw-ann", "11", false), 0, RequestHandling::kToWorker},
      {"hand-out, verified", std::make_unique<CommandPacket>(CommandPacket::kSendDatabase), 1,
       RequestHandling::kToWorker},
      {"hand-out, unverified", std::make_unique<CommandPacket>(CommandPacket::kSendDatabase), 0,
       RequestHandling::kAnswerNow},
      {"other command", std::make_unique<CommandPacket>(2), 1, RequestHandling::kAnswerNow},
      {"a receipt", std::make_unique<ReceiptPacket>(1, 1), 1, RequestHandling::kAnswerNow},
  };
  for (Case& c : cases) {
    // Classify counts saves and verifications per peer address; these seven cases count only two,
    // well under the default burst of 20.
    ConnectionState state("192.168.1.20");
    // A hand-out goes to a worker only when verifiedUserId is nonzero; with 0 it is answered at
    // once.
    state.verifiedUserId = c.verifiedUserId;
    EXPECT_EQ(requests_.Classify(state, *c.request), c.handling) << c.what;
  }
}

// A peer over its rate is refused before the store is asked; other peers
// and cheap requests go on as before.
TEST_F(TerminalRequestsTest, SavesAndVerificationsBeyondAPeersRateAreRefused) {
  // With a burst of 2 and 0.001 requests per second, two requests pass and a third is refused,
  // since earning one more takes 1000 s.
  TerminalRequests limited(&store_, 0.001, 2);
  ConnectionState flooder("192.168.1.66");
  ConnectionState other("192.168.1.20");
  AccountPacket verify("ann", "pw-ann", "11", true);
  AccountPacket save("eve", "pw", "13", false);
  EXPECT_EQ(limited.Classify(flooder, verify), RequestHandling::kToWorker);
  // Saves and verifications draw on the same allowance of their peer.
  EXPECT_EQ(limited.Classify(flooder, save), RequestHandling::kToWorker);
  EXPECT_EQ(limited.Classify(flooder, verify), RequestHandling::kRefuse);
  EXPECT_EQ(ReceiptOf(limited.Refusal(verify)), std::make_pair(1, 7));
  EXPECT_EQ(limited.Classify(flooder, save), RequestHandling::kRefuse);
  EXPECT_EQ(ReceiptOf(limited.Refusal(save)), std::make_pair(0, 7));
  // Identification is not counted, so it is answered even for a peer over its rate.
  EXPECT_EQ(limited.Classify(flooder, AuthorizePacket(kClientTag)), RequestHandling::kAnswerNow);
  // Another address has its own allowance.
  EXPECT_EQ(limited.Classify(other, verify), RequestHandling::kToWorker);
}

}  // namespace
}  // namespace vantu
