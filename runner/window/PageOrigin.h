#pragma once

#include <string>
#include <vector>

namespace vantu {

// The scheme of the program's own pages ("vantu://ui/offline.html"), served
// from the program folder's ui/ by the window, never from file://.
constexpr char kProgramScheme[] = "vantu";
constexpr char kProgramPagesHost[] = "ui";

// The origin of a page address: scheme, host and port, lower-case, the port
// left out when it is the scheme's default ("http://127.0.0.1:8083",
// "vantu://ui"). Empty for an address without a host (about:blank, data:,
// file:) or one that does not parse: such an address has no origin the
// window trusts.
std::string OriginOf(const std::string& uri);

// The origins whose pages get the component (`vantu`): the cloud's (of its
// login and main pages) and the program's own. Empty addresses are left out.
class PageOrigins {
 public:
  PageOrigins(const std::string& loginUrl, const std::string& mainUrl);

  bool Allows(const std::string& uri) const;
  const std::vector<std::string>& list() const { return origins_; }

 private:
  std::vector<std::string> origins_;
};

// The address of one of the program's own pages, `path` relative to ui/
// ("offline.html?reason=cloud").
std::string ProgramPageUri(const std::string& path);

}  // namespace vantu
