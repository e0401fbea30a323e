/*
 * Puts a whole-exchange deadline on a gSOAP context by taking over its send and receive hooks. The
 * constructor saves the originals and stores itself in the user field. Start sets the end time,
 * and each Send or Receive then clips its silence limit to the time left before calling the saved
 * function. Once no time is left, the call fails with ETIMEDOUT.
 */
#include "cloud/SoapDeadline.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "cloud/soap/soapH.h"

namespace vantu {

int ToSoapTimeout(timing::Millis limit) {
  const long long ms = limit.count();
  if (ms <= 0) return 0;
  // 1500 ms gives -1500000 microseconds. Past INT_MAX / 1000 ms, microseconds would overflow int,
  // so the value is rounded up to whole seconds: 2147484 ms gives 2148.
  if (ms <= INT_MAX / 1000) return -static_cast<int>(ms * 1000);
  const long long seconds = (ms + 999) / 1000;
  return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

SoapDeadline::SoapDeadline(struct soap* soap, timing::Millis sendTimeout, timing::Millis receiveTimeout)
    : sendTimeout_(sendTimeout),
      receiveTimeout_(receiveTimeout),
      send_(soap->fsend),
      receive_(soap->frecv),
      end_(Clock::now()) {
  // The static hooks have no object of their own; Of finds this one again through the user field.
  soap->user = this;
  soap->fsend = Send;
  soap->frecv = Receive;
}

void SoapDeadline::Start(timing::Millis limit) {
  end_ = Clock::now() + limit;
  // Bytes left over from the previous exchange are dropped, so none of them are fed into this one.
  PutBack(std::string());
}

timing::Millis SoapDeadline::Left() const {
  const auto left = std::chrono::duration_cast<timing::Millis>(end_ - Clock::now());
  return left.count() > 0 ? left : timing::Millis(0);
}

timing::Millis SoapDeadline::Clip(timing::Millis limit) const {
  const timing::Millis left = Left();
  return limit.count() > 0 ? std::min(limit, left) : left;
}

void SoapDeadline::PutBack(std::string bytes) {
  putBack_ = std::move(bytes);
  putBackAt_ = 0;
}

SoapDeadline* SoapDeadline::Of(struct soap* soap) { return static_cast<SoapDeadline*>(soap->user); }

int SoapDeadline::Send(struct soap* soap, const char* data, std::size_t length) {
  SoapDeadline* self = Of(soap);
  const timing::Millis limit = self->Clip(self->sendTimeout_);
  if (limit.count() <= 0) {
    soap->errnum = ETIMEDOUT;
    return SOAP_EOF;
  }
  // Set again on every call, so one long wait cannot outlast the exchange's deadline.
  soap->send_timeout = ToSoapTimeout(limit);
  return self->send_(soap, data, length);
}

std::size_t SoapDeadline::Receive(struct soap* soap, char* buffer, std::size_t length) {
  SoapDeadline* self = Of(soap);
  // Put-back bytes are given out before any time check. They are already in memory, so an exchange
  // that has just run out of time can still hand them to the parser.
  if (self->putBackAt_ < self->putBack_.size()) {
    const std::size_t count = std::min(length, self->putBack_.size() - self->putBackAt_);
    std::memcpy(buffer, self->putBack_.data() + self->putBackAt_, count);
    self->putBackAt_ += count;
    return count;
  }
  const timing::Millis limit = self->Clip(self->receiveTimeout_);
  if (limit.count() <= 0) {
    soap->errnum = ETIMEDOUT;
    return 0;  // the runtime's end of input: the exchange fails
  }
  soap->recv_timeout = ToSoapTimeout(limit);
  return self->receive_(soap, buffer, length);
}

}  // namespace vantu
