#pragma once

#include <string>
#include <string_view>

namespace vantu {

// A text of the offline database as a page reads it: UTF-8 as it is;
// anything else is taken for GBK (the account columns are stored so), and
// what even that cannot read becomes U+FFFD, byte by byte.
std::string PageText(std::string_view text);

}  // namespace vantu
