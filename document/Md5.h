#pragma once

#include <string>

namespace vantu {

// MD5 of the bytes as 32 upper-case hex digits (the host identity's digest;
// nothing secret is hashed with it).
std::string Md5ToHex(const std::string& data);

}  // namespace vantu
