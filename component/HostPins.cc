/*
 * Keeps host certificate pins among the data process unit's user settings under
 * "HostPin.<identity>" and builds the two key policies the host client consults. The online policy
 * pins the first key met for an identity and afterwards demands it. The offline policy accepts any
 * pinned key whatever the identity. Both policies hold a reference to their HostPins, which must
 * outlive them.
 */
#include "component/HostPins.h"

#include <glog/logging.h>

#include <mutex>

namespace vantu {

namespace {

class OnlinePins final : public HostKeyPolicy {
 public:
  explicit OnlinePins(HostPins& pins) : pins_(pins) {}

  // PinOf is "" both for no pin and for an empty identity; the empty-identity branch is the one
  // that cannot pin.
  bool AcceptKey(const HostRecord& host, const std::string& fingerprint) override {
    const std::string pin = pins_.PinOf(host.identity);
    if (pin.empty()) {
      if (host.identity.empty()) {
        // Nothing to keep it under: spoken to, never trusted offline.
        LOG(WARNING) << "Host without identity over TLS, key not pinned: " << fingerprint;
        return true;
      }
      // The key is accepted whatever Pin returns, even when another check pinned first or the
      // setting could not be written.
      pins_.Pin(host.identity, fingerprint);
      LOG(INFO) << "Host key pinned: " << host.identity << " " << fingerprint;
      return true;
    }
    if (pin == fingerprint) return true;
    LOG(ERROR) << "Host key differs from its pin, host refused: " << host.identity << " (" << host.ip << ":"
               << host.port << ") shows " << fingerprint << ", pinned " << pin
               << "; remove the pin to accept the new key";
    return false;
  }

  // True for any host without a pin, including every host without an identity.
  bool PlainAllowed(const HostRecord& host) override {
    if (pins_.PinOf(host.identity).empty()) return true;
    LOG(ERROR) << "Pinned host did not speak TLS, host refused: " << host.identity << " (" << host.ip << ":"
               << host.port << ")";
    return false;
  }

 private:
  HostPins& pins_;
};

class OfflinePins final : public HostKeyPolicy {
 public:
  explicit OfflinePins(HostPins& pins) : pins_(pins) {}

  // The host's identity is ignored: the probe names every host "Offline", so any host's pin may
  // match.
  bool AcceptKey(const HostRecord& host, const std::string& fingerprint) override {
    if (pins_.Known(fingerprint)) return true;
    LOG(ERROR) << "Offline host's key is none of the pins, host refused: " << host.ip << ":" << host.port << " shows "
               << fingerprint;
    return false;
  }

  bool PlainAllowed(const HostRecord& host) override {
    LOG(ERROR) << "Offline host did not speak TLS, host refused (this terminal has pins): " << host.ip << ":"
               << host.port;
    return false;
  }

 private:
  HostPins& pins_;
};

}  // namespace

std::string HostPins::PinOf(const std::string& identity) const {
  if (identity.empty()) return std::string();
  // The prefix query also returns longer identities (for "OFFICE", "HostPin.OFFICE2" too), so only
  // the exact key is taken.
  const DataProc::TextMap pins = dataProc_.GetUserSettingsWithPrefix(kSettingPrefix + identity);
  const auto found = pins.find(kSettingPrefix + identity);
  return found != pins.end() ? found->second : std::string();
}

// Any setting under the prefix counts as a pin.
bool HostPins::Any() const { return !dataProc_.GetUserSettingsWithPrefix(kSettingPrefix).empty(); }

bool HostPins::Known(const std::string& fingerprint) const {
  // An empty fingerprint never matches, even a pin stored as "".
  if (fingerprint.empty()) return false;
  for (const auto& pin : dataProc_.GetUserSettingsWithPrefix(kSettingPrefix)) {
    if (pin.second == fingerprint) return true;
  }
  return false;
}

bool HostPins::Pin(const std::string& identity, const std::string& fingerprint) {
  // Two checks meeting one host at once: the first pin stays.
  static std::mutex pinning;
  std::lock_guard<std::mutex> lock(pinning);
  if (identity.empty() || fingerprint.empty() || !PinOf(identity).empty()) return false;
  return dataProc_.SaveUserConfig(kSettingPrefix + identity, fingerprint);
}

std::unique_ptr<HostKeyPolicy> HostPins::OnlinePolicy() { return std::make_unique<OnlinePins>(*this); }

std::unique_ptr<HostKeyPolicy> HostPins::OfflinePolicy() { return std::make_unique<OfflinePins>(*this); }

}  // namespace vantu
