/*
 * Sorts a terminal's requests by cost and builds each answer as the bytes of one frame. Classify
 * decides where a request runs: account requests, and hand-outs for a verified account, go to
 * workers; everything else is answered at once. Answer then dispatches on the packet type, and
 * verification records the user ID on the connection state that a later hand-out request depends
 * on.
 */
#include "host/unit/TerminalRequests.h"

#include <glog/logging.h>

#include <cstdint>

#include "protocol/Frame.h"
#include "text/TextUtil.h"

namespace vantu {

namespace {

// The reply carries only frame bytes: no database image and no identification.
TerminalReply Encoded(Packet&& packet) {
  TerminalReply reply;
  reply.frame = EncodeFrame(packet)->Release();
  return reply;
}

TerminalReply Receipt(ReceiptRequest request, ReceiptResult result) {
  return Encoded(ReceiptPacket(request, result));
}

std::vector<uint8_t> EncodeWelcome() {
  AuthorizePacket welcome(kHostTag);
  return EncodeFrame(welcome)->Release();
}

bool AsksForDatabase(const Packet& request) {
  return request.type == kCommandPacket &&
         static_cast<const CommandPacket&>(request).command == CommandPacket::kSendDatabase;
}

}  // namespace

// Any rate of zero or below turns the limiter off; the welcome frame is encoded once and copied
// into every identified reply.
TerminalRequests::TerminalRequests(TerminalAccounts* store, double requestsPerSecond, double requestBurst)
    : store_(store),
      rateLimited_(requestsPerSecond > 0),
      rateLimits_(requestsPerSecond, requestBurst),
      welcome_(EncodeWelcome()) {}

RequestHandling TerminalRequests::Classify(const ConnectionState& state, const Packet& request) {
  if (request.type == kAccountPacket) {
    // Saves and verifications both cost a password hash, so both go to a worker, limited per peer
    // address.
    if (!rateLimited_ || rateLimits_.Allow(state.address)) return RequestHandling::kToWorker;
    LOG(WARNING) << "Account request over the rate limit refused: " << state.address;
    return RequestHandling::kRefuse;
  }
  // A hand-out without a verified account is a plain receipt.
  if (AsksForDatabase(request) && state.verifiedUserId != 0) return RequestHandling::kToWorker;
  // Also covers a hand-out request without a verified account, which Answer turns into a plain
  // receipt.
  return RequestHandling::kAnswerNow;
}

TerminalReply TerminalRequests::Refusal(const Packet& request) const {
  // A refused verification gets a verification receipt, so the terminal can match it to its
  // request.
  const bool verify = request.type == kAccountPacket && static_cast<const AccountPacket&>(request).verify;
  return Receipt(verify ? kReceiptForVerification : kReceiptForOther, kResultNoSpecificAnswer);
}

TerminalReply TerminalRequests::Answer(ConnectionState* state, const Packet& request) {
  switch (request.type) {
    case kAccountPacket:
      return AnswerAccount(state, static_cast<const AccountPacket&>(request));
    case kAuthorizePacket:
      if (static_cast<const AuthorizePacket&>(request).tag == kClientTag) {
        TerminalReply reply;
        reply.frame = welcome_;
        reply.identified = true;
        return reply;
      }
      return Receipt(kReceiptForIdentification, kResultIdentificationRejected);
    case kCommandPacket:
      if (AsksForDatabase(request)) return AnswerDatabaseRequest(state);
      return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
    default:
      return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  }
}

TerminalReply TerminalRequests::AnswerAccount(ConnectionState* state, const AccountPacket& account) {
  if (!account.verify) {
    long long loginId = ParseDecimal(account.loginId);
    // For example, "5000000000" is outside int range and is saved as login ID 0.
    if (loginId < INT32_MIN || loginId > INT32_MAX) loginId = 0;  // not a login ID the store can hold
    store_->SaveUser(account.userName, account.password, static_cast<int>(loginId));
    return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  }
  int userId = 0;
  bool failed = false;
  bool missing = true;
  bool matches = store_->VerifyAccount(account.userName, account.password, &userId, &missing, &failed);
  // Each verification overwrites the connection's verified user: a failed read or a wrong password
  // clears it, so a later hand-out request is refused.
  if (state != nullptr) state->verifiedUserId = matches && !failed ? userId : 0;
  // A database that could not be read in the short time a terminal waits
  // gives no verdict at all: the terminal takes it as "no host" and may try
  // again, instead of hearing that its account is unknown.
  if (failed) return Receipt(kReceiptForVerification, kResultNoSpecificAnswer);
  // A match with `missing` set gives kResultNoOfflineData; a mismatch with a known user ID gives
  // kResultWrongPassword, and with ID 0 kResultNoSuchAccount.
  ReceiptResult result = matches ? (missing ? kResultNoOfflineData : kResultVerified)
                                 : (userId != 0 ? kResultWrongPassword : kResultNoSuchAccount);
  return Receipt(kReceiptForVerification, result);
}

TerminalReply TerminalRequests::AnswerDatabaseRequest(ConnectionState* state) {
  if (state == nullptr || state->verifiedUserId == 0) return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  auto image = std::make_shared<DatabaseImage>(store_->UserSnapshot(state->verifiedUserId));
  // An empty image is answered as if nothing were available.
  if (image->empty()) return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  TerminalReply reply;
  ByteBuffer header(kFrameHeaderSize);
  // The header announces the image's size; the image itself is not copied and follows the header
  // on the wire.
  if (!WriteFrameHeader(header, kSqliteFilePacket, image->size())) {
    return Receipt(kReceiptForOther, kResultNoSpecificAnswer);
  }
  reply.frame = header.Release();
  reply.database = std::move(image);
  return reply;
}

}  // namespace vantu
