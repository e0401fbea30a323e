/*
 * Serves one folder's files to WebKit under the program's scheme. Register installs Serve as the
 * scheme handler with this object as its data. Serve decodes the request path, checks the host,
 * and calls Read, which maps the path through FileFor, reads the file with a 16 MiB cap and picks
 * a MIME type by the file name's ending. Any failure finishes the request with a not-found error.
 */
#include "runner/window/ProgramPages.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/File.h"
#include "runner/window/PageOrigin.h"

namespace vantu {
namespace {

bool EndsWith(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

void Serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* pages = static_cast<const ProgramPages*>(data);
  std::string bytes;
  std::string mime;
  std::string error;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Decoding happens before FileFor, so an escaped "%2e%2e" becomes ".." and is refused by the
  // segment check; a null result is treated as not found.
  gchar* decoded = path != nullptr ? g_uri_unescape_string(path, nullptr) : nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool ourHost = uri != nullptr && g_strcmp0(g_uri_get_host(uri), kProgramPagesHost) == 0;
  if (uri != nullptr) g_uri_unref(uri);
  if (!ourHost || decoded == nullptr || !pages->Read(decoded, &bytes, &mime, &error)) {
    // A refusal on the host or the decoding leaves `error` empty, so it falls back to "not found".
    if (error.empty()) error = "not found";
    GError* failure = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", error.c_str());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  } else {
    // The bytes are copied into the GBytes; the stream holds its own reference, so both local
    // references can be dropped after finish.
    GBytes* body = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), mime.c_str());
    g_object_unref(stream);
    g_bytes_unref(body);
  }
  g_free(decoded);
}

}  // namespace

std::string MimeTypeOf(const std::string& file) {
  static const struct {
    const char* end;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  };
  // The first matching ending wins; a name that matches none is served as
  // application/octet-stream.
  for (const auto& entry : kTypes) {
    if (EndsWith(file, entry.end)) return entry.type;
  }
  return "application/octet-stream";
}

ProgramPages::ProgramPages(std::string folder) : folder_(std::move(folder)) {}

bool ProgramPages::FileFor(const std::string& requestPath, std::string* file) const {
  if (requestPath.empty() || requestPath[0] != '/' || requestPath.find('\\') != std::string::npos ||
      requestPath.find('\0') != std::string::npos) {
    return false;
  }
  std::string relative;
  size_t at = 1;
  for (;;) {
    const size_t end = requestPath.find('/', at);
    // "/img/logo.svg" gives the segments "img" and then "logo.svg"; "/img/" ends in an empty
    // segment and "//x" begins with one, and either is refused.
    const std::string segment = requestPath.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A leading "." covers ".", ".." and hidden names alike.
    if (segment.empty() || segment[0] == '.') return false;
    relative += (relative.empty() ? "" : "/") + segment;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  *file = folder_ + "/" + relative;
  return true;
}

bool ProgramPages::Read(const std::string& requestPath, std::string* bytes, std::string* mimeType,
                        std::string* error) const {
  std::string file;
  if (!FileFor(requestPath, &file)) {
    *error = "not a page of the program";
    return false;
  }
  // Both refusals report the same reason to the page.
  if (!ReadRegularFile(file, static_cast<size_t>(kMaxPageBytes), bytes)) {
    *error = "not a page of the program";
    return false;
  }
  *mimeType = MimeTypeOf(file);
  return true;
}

void ProgramPages::Register(WebKitWebContext* context) {
  // No destroy function is passed, so the context never frees this object.
  webkit_web_context_register_uri_scheme(context, kProgramScheme, Serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The pages are the program's own: as trusted as https, and reached by
  // nothing but the window.
  webkit_security_manager_register_uri_scheme_as_secure(security, kProgramScheme);
}

}  // namespace vantu
