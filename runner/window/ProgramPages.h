#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantu {

// The program's own pages (the offline page and what it loads), served to
// the window under the program's scheme from one folder, the program
// folder's ui/.
//
// A request names a file by its path below that folder. Only plain names
// are served: a path with an empty, "." or ".." segment, a segment that
// starts with ".", a backslash or a NUL is refused, and so is a file that is
// a symbolic link, not a regular file, or larger than kMaxPageBytes.
class ProgramPages {
 public:
  static constexpr long kMaxPageBytes = 16L << 20;

  explicit ProgramPages(std::string folder);

  // The file for the request path ("/offline.html", percent-escapes already
  // decoded); false when the path is not one served.
  bool FileFor(const std::string& requestPath, std::string* file) const;
  // The page's bytes and MIME type; false with an HTTP-like reason.
  bool Read(const std::string& requestPath, std::string* bytes, std::string* mimeType, std::string* error) const;

  // Serves the pages under the program's scheme in `context`. The object
  // must outlive the context.
  void Register(WebKitWebContext* context);

 private:
  const std::string folder_;
};

// The MIME type of a page file by its name's ending.
std::string MimeTypeOf(const std::string& file);

}  // namespace vantu
