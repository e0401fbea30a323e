#pragma once

// Test support (header only): a made-up local account, for code that acts
// for another user (ActingUserScope) without such a user existing.

#include <sys/types.h>

#include <string>

#include "platform/UserFolders.h"

namespace vantu {

// The account "user<uid>" with group `uid` and home folder `home`.
inline UserAccount TestAccount(uid_t uid, const std::string& home) {
  UserAccount account;
  account.uid = uid;
  account.gid = uid;
  account.name = "user" + std::to_string(uid);
  account.home = home;
  return account;
}

}  // namespace vantu
