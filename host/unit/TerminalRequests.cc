#include "host/unit/TerminalRequests.h"

#include <cstdint>

#include "host/unit/SnapshotPacket.h"
#include "text/TextUtil.h"

namespace vantu {

namespace {

std::unique_ptr<Packet> Receipt(ReceiptRequest request, ReceiptResult result) {
  return std::make_unique<ReceiptPacket>(request, result);
}

}  // namespace

std::unique_ptr<Packet> TerminalRequests::Answer(ConnectionState* state, Packet& request) {
  switch (request.type) {
    case kAccountPacket:
      return AnswerAccount(state, static_cast<AccountPacket&>(request));
    case kAuthorizePacket:
      if (static_cast<AuthorizePacket&>(request).tag == kClientTag) return std::make_unique<AuthorizePacket>(kHostTag);
      return Receipt(kReceiptForIdentification, kResultIdentificationRejected);
    case kCommandPacket:
      if (static_cast<CommandPacket&>(request).command == CommandPacket::kSendDatabase) {
        return AnswerDatabaseRequest(state);
      }
      return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
    default:
      return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  }
}

std::unique_ptr<Packet> TerminalRequests::AnswerAccount(ConnectionState* state, AccountPacket& account) {
  if (!account.verify) {
    long long loginId = ParseDecimal(account.loginId);
    if (loginId < INT32_MIN || loginId > INT32_MAX) loginId = 0;  // not a login ID the store can hold
    store_->SaveUser(account.userName, account.password, static_cast<int>(loginId));
    return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  }
  int userId = 0;
  bool failed = false;
  bool missing = true;
  bool matches = store_->VerifyAccount(account.userName, account.password, &userId, &missing, &failed);
  if (state != nullptr) state->verifiedUserId = matches && !failed ? userId : 0;
  // A database that could not be read in the short time a terminal waits
  // gives no verdict at all: the terminal takes it as "no host" and may try
  // again, instead of hearing that its account is unknown.
  if (failed) return Receipt(kReceiptForVerification, kResultNoSpecificAnswer);
  ReceiptResult result = matches ? (missing ? kResultNoOfflineData : kResultVerified)
                                 : (userId != 0 ? kResultWrongPassword : kResultNoSuchAccount);
  return Receipt(kReceiptForVerification, result);
}

std::unique_ptr<Packet> TerminalRequests::AnswerDatabaseRequest(ConnectionState* state) {
  if (state == nullptr || state->verifiedUserId == 0) return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  DatabaseImage image = store_->UserSnapshot(state->verifiedUserId);
  if (image.empty()) return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  return std::make_unique<SnapshotPacket>(std::move(image));
}

}  // namespace vantu
