#pragma once

#include <memory>
#include <string>

#include "component/hostclient/HostKeyPolicy.h"
#include "config/DataProc.h"

namespace vantu {

// The terminal's pins: for each office host met online over TLS, the SHA-256
// fingerprint of its certificate (64 hex digits), kept among the user's own
// settings (config.json) as "HostPin.<host identity>". A pin is made when
// the online check first meets that host over TLS and is never replaced
// silently: a host that shows another key is refused until the user removes
// the pin (setConfigValue("HostPin.<identity>", "") from the user interface,
// or the entry taken out of config.json), after which the next online check
// pins the host's key again.
//
// Thread-safe (the data process unit's own lock).
class HostPins {
 public:
  static constexpr char kSettingPrefix[] = "HostPin.";

  explicit HostPins(DataProc& dataProc) : dataProc_(dataProc) {}

  // The pin of `identity`; "" when it has none.
  std::string PinOf(const std::string& identity) const;
  // Whether any host is pinned.
  bool Any() const;
  // Whether `fingerprint` is the pin of some host.
  bool Known(const std::string& fingerprint) const;
  // Makes `identity`'s pin; false when it has one already (which stays) or
  // config.json cannot be written.
  bool Pin(const std::string& identity, const std::string& fingerprint);

  // The online check's rules: a host without a pin is pinned; a host with a
  // pin must show that key; only a host without a pin may be spoken to over
  // the plain link.
  std::unique_ptr<HostKeyPolicy> OnlinePolicy();
  // The offline search's rules: the host that answered must show the key of
  // one of the pins; the plain link never. (A terminal without any pin does
  // not ask: it keeps the plain link.)
  std::unique_ptr<HostKeyPolicy> OfflinePolicy();

 private:
  DataProc& dataProc_;
};

}  // namespace vantu
