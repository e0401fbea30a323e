#pragma once

#include <string>

#include "host/store/DatabaseImage.h"

namespace vantu {

// The store as the host's answers to terminals use it: account saves,
// verifications and the verified account's database. OfflineService is the
// one the host runs (its header tells what each operation does); the request
// handling can be driven against another, such as one held in memory.
//
// Threads: every operation may run on several threads at once.
class TerminalAccounts {
 public:
  virtual ~TerminalAccounts() = default;

  virtual bool SaveUser(const std::string& userName, const std::string& password, int loginId) = 0;
  virtual bool VerifyAccount(const std::string& userName, const std::string& password, int* userId,
                             bool* dataMissing, bool* failed) = 0;
  virtual DatabaseImage UserSnapshot(int userId) = 0;
};

}  // namespace vantu
