// The host's handling of a terminal's requests once they are decoded: a
// terminal's byte stream cut into frames as the host cuts it (DecodeFrame at
// the host's limit), each packet classified and answered by TerminalRequests
// on one connection, against an offline store held in memory that records
// every call. Properties: every packet gets exactly one answer, of the kind
// the protocol's table gives for it; a request classified to be answered at
// once never reaches the store; each save and verification reaches the
// store once, with the texts the terminal sent; a database is asked of the
// store, and handed out, only for the account whose last verification on
// the connection succeeded; every answer's bytes are exactly one frame.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/store/SqliteDb.h"
#include "host/store/TerminalAccounts.h"
#include "host/unit/TerminalRequests.h"
#include "protocol/Frame.h"
#include "protocol/Packet.h"
#include "protocol/TerminalProtocol.h"
#include "text/TextUtil.h"

namespace vantu {
namespace {

// The host's limit on a terminal's frames (HostServiceProc::kMaxRequestFrame).
constexpr uint32_t kHostFrameLimit = 4096;

// One call that reached the store.
struct StoreCall {
  enum Kind { kSave, kVerify, kSnapshot } kind;
  std::string userName;
  std::string password;
  int number = 0;  // the login ID of a save, the user ID of a snapshot
};

// Accounts in memory, kept by the rules a terminal can see: an empty name is
// refused, a name keeps its first login ID, an empty password never matches.
// The input steers the rest: a verification whose password is 7 bytes long
// finds the database unreadable, and an account with an odd ID holds data.
class MemoryAccounts : public TerminalAccounts {
 public:
  bool SaveUser(const std::string& userName, const std::string& password, int loginId) override {
    calls.push_back({StoreCall::kSave, userName, password, loginId});
    if (userName.empty()) return false;
    auto found = accounts_.find(userName);
    if (found == accounts_.end()) {
      accounts_[userName] = Account{nextId_++, password, loginId};
      return true;
    }
    if (found->second.loginId != loginId) return false;
    found->second.password = password;
    return true;
  }

  bool VerifyAccount(const std::string& userName, const std::string& password, int* userId, bool* dataMissing,
                     bool* failed) override {
    calls.push_back({StoreCall::kVerify, userName, password, 0});
    *failed = password.size() == 7;
    if (*failed) return false;
    auto found = accounts_.find(userName);
    if (found == accounts_.end()) return false;
    *userId = found->second.id;
    *dataMissing = !HasData(found->second.id);
    return !password.empty() && password == found->second.password;
  }

  DatabaseImage UserSnapshot(int userId) override {
    calls.push_back({StoreCall::kSnapshot, "", "", userId});
    if (!HasData(userId)) return DatabaseImage();
    SqliteDb image;
    image.OpenMemoryImage();
    image.ExecUpdate(("CREATE TABLE user" + std::to_string(userId) + " (x)").c_str());
    return DatabaseImage(std::move(image));
  }

  static bool HasData(int userId) { return userId % 2 == 1; }

  std::vector<StoreCall> calls;

 private:
  struct Account {
    int id;
    std::string password;
    int loginId;
  };
  std::map<std::string, Account> accounts_;
  int nextId_ = 1;
};

// The login ID a save stores: the decimal text, or 0 when it is none or does
// not fit.
int LoginIdOf(const std::string& text) {
  const long long value = ParseDecimal(text);
  return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int>(value);
}

bool IsReceipt(const Packet& answer, int requestType, int result) {
  if (answer.type != kReceiptPacket) return false;
  const auto& receipt = static_cast<const ReceiptPacket&>(answer);
  return receipt.requestType == requestType && receipt.result == result;
}

// The packet a terminal reads from the reply's bytes: they must be exactly
// one frame.
std::unique_ptr<Packet> ReadBack(const TerminalReply& reply) {
  ByteBuffer wire;
  wire.WriteBytes(reply.frame.data(), reply.frame.size());
  if (reply.database) wire.WriteBytes(reply.database->data(), reply.database->size());
  DecodedFrame decoded = DecodeFrame(wire, UINT32_MAX);
  FUZZ_CHECK(decoded.status == FrameStatus::kPacket);
  FUZZ_CHECK(wire.Unread() == 0);
  return std::move(decoded.packet);
}

// Answers `request` and checks the answer and the store's calls against the
// protocol's table. `verified` is the account whose last verification on the
// connection succeeded (0: none), as the checks expect it.
void AnswerOne(TerminalRequests& requests, MemoryAccounts& store, ConnectionState& state, Packet& request,
               int* verified) {
  const size_t callsBefore = store.calls.size();
  const RequestHandling handling = requests.Classify(state, request);
  FUZZ_CHECK(handling != RequestHandling::kRefuse);  // no rate limit here
  TerminalReply reply = requests.Answer(&state, request);
  std::unique_ptr<Packet> answer = ReadBack(reply);
  const std::vector<StoreCall> calls(store.calls.begin() + static_cast<long>(callsBefore), store.calls.end());
  FUZZ_CHECK(handling == RequestHandling::kToWorker || calls.empty());
  FUZZ_CHECK(reply.identified == (answer->type == kAuthorizePacket));

  switch (request.type) {
    case kAuthorizePacket: {
      FUZZ_CHECK(calls.empty());
      if (static_cast<AuthorizePacket&>(request).tag == kClientTag) {
        FUZZ_CHECK(answer->type == kAuthorizePacket && static_cast<AuthorizePacket&>(*answer).tag == kHostTag);
      } else {
        FUZZ_CHECK(IsReceipt(*answer, kReceiptForIdentification, kResultIdentificationRejected));
      }
      break;
    }
    case kAccountPacket: {
      const auto& account = static_cast<AccountPacket&>(request);
      FUZZ_CHECK(calls.size() == 1);
      FUZZ_CHECK(calls[0].userName == account.userName && calls[0].password == account.password);
      if (!account.verify) {
        FUZZ_CHECK(calls[0].kind == StoreCall::kSave && calls[0].number == LoginIdOf(account.loginId));
        FUZZ_CHECK(IsReceipt(*answer, kReceiptForOther, kResultNoSpecificAnswer));
        break;
      }
      FUZZ_CHECK(calls[0].kind == StoreCall::kVerify);
      FUZZ_CHECK(answer->type == kReceiptPacket);
      const auto& receipt = static_cast<ReceiptPacket&>(*answer);
      FUZZ_CHECK(receipt.requestType == kReceiptForVerification);
      const int result = receipt.result;
      FUZZ_CHECK(result == kResultVerified || result == kResultNoSuchAccount || result == kResultWrongPassword ||
                 result == kResultNoOfflineData || result == kResultNoSpecificAnswer);
      // An unreadable database gives no verdict; every verdict but a match
      // takes the connection's right to a database away.
      FUZZ_CHECK((result == kResultNoSpecificAnswer) == (account.password.size() == 7));
      *verified = 0;
      if (result == kResultVerified || result == kResultNoOfflineData) {
        FUZZ_CHECK(!account.password.empty());
        *verified = state.verifiedUserId;
        FUZZ_CHECK(*verified != 0);
        FUZZ_CHECK((result == kResultVerified) == MemoryAccounts::HasData(*verified));
      }
      FUZZ_CHECK(state.verifiedUserId == *verified);
      break;
    }
    case kCommandPacket: {
      const bool asksDatabase = static_cast<CommandPacket&>(request).command == CommandPacket::kSendDatabase;
      if (!asksDatabase || *verified == 0) {
        FUZZ_CHECK(calls.empty());
        FUZZ_CHECK(IsReceipt(*answer, kReceiptForOther, kResultNoSpecificAnswer));
        break;
      }
      FUZZ_CHECK(calls.size() == 1 && calls[0].kind == StoreCall::kSnapshot && calls[0].number == *verified);
      if (MemoryAccounts::HasData(*verified)) {
        FUZZ_CHECK(reply.database != nullptr && !reply.database->empty());
        FUZZ_CHECK(answer->type == kSqliteFilePacket);
      } else {
        FUZZ_CHECK(IsReceipt(*answer, kReceiptForOther, kResultNoSpecificAnswer));
      }
      break;
    }
    default:
      FUZZ_CHECK(calls.empty());
      FUZZ_CHECK(IsReceipt(*answer, kReceiptForOther, kResultNoSpecificAnswer));
  }
  FUZZ_CHECK((reply.database != nullptr) == (answer->type == kSqliteFilePacket));
}

}  // namespace
}  // namespace vantu

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantu::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantu;
  MemoryAccounts store;
  TerminalRequests requests(&store, 0);
  ConnectionState state("192.168.1.20");
  int verified = 0;
  ByteBuffer receive;
  receive.WriteBytes(data, size);
  for (;;) {
    DecodedFrame frame = DecodeFrame(receive, kHostFrameLimit);
    // Incomplete: the terminal has not sent the rest. A bad length: the host
    // closes the connection there.
    if (frame.status == FrameStatus::kIncomplete || frame.status == FrameStatus::kBadLength) break;
    if (frame.status == FrameStatus::kUnknownType) continue;  // consumed, not answered
    AnswerOne(requests, store, state, *frame.packet, &verified);
  }
  return 0;
}
