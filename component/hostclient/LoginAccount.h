#pragma once

#include <string>

namespace vantu {

// The account of the component's current login (narrow GBK text).
struct LoginAccount {
  std::string loginId;   // the cloud's login ID as decimal text; empty without an online login
  std::string userName;
  std::string password;
  bool verify = false;   // true: the host verifies it (offline login); false: the host stores it
};

}  // namespace vantu
