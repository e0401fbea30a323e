#include "runner/window/PageOrigin.h"

#include <glib.h>

#include <algorithm>

namespace vantu {
namespace {

// Schemes other than http and https have no default, so any explicit port is kept for them.
int DefaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

}  // namespace

std::string OriginOf(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_NONE), nullptr);
  if (parsed == nullptr) return std::string();
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  // An address without a host, or with an empty host, leaves `origin` empty.
  if (scheme != nullptr && host != nullptr && *host != '\0') {
    gchar* lowerScheme = g_ascii_strdown(scheme, -1);
    gchar* lowerHost = g_ascii_strdown(host, -1);
    origin = std::string(lowerScheme) + "://" + lowerHost;
    const int port = g_uri_get_port(parsed);
    // g_uri_get_port gives -1 when the address names no port, so that case adds nothing.
    if (port > 0 && port != DefaultPort(lowerScheme)) origin += ":" + std::to_string(port);
    g_free(lowerScheme);
    g_free(lowerHost);
  }
  g_uri_unref(parsed);
  return origin;
}

PageOrigins::PageOrigins(const std::string& loginUrl, const std::string& mainUrl) {
  for (const std::string& url : {loginUrl, mainUrl, ProgramPageUri("")}) {
    const std::string origin = OriginOf(url);
    if (!origin.empty() && std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) {
      origins_.push_back(origin);
    }
  }
}

bool PageOrigins::Allows(const std::string& uri) const {
  const std::string origin = OriginOf(uri);
  return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

std::string ProgramPageUri(const std::string& path) {
  return std::string(kProgramScheme) + "://" + kProgramPagesHost + "/" + path;
}

}  // namespace vantu
