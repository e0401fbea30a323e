/*
 * Formats the host client's trace lines and writes each as one INFO line through glog; every
 * public function fills a fixed text with its arguments through the local printf-like Line helper,
 * and connection ids are printed as size_t.
 */
#include "component/hostclient/HostClientTrace.h"

#include <glog/logging.h>

#include <cstdarg>
#include <cstdio>

namespace vantu {
namespace client_trace {

namespace {

// One INFO line formatted like printf; a line longer than the buffer is cut.
__attribute__((format(printf, 1, 2))) void Line(const char* format, ...) {
  // 512 bytes bound each line; vsnprintf cuts longer text and still ends it with a null.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LOG(INFO) << line;
}

}  // namespace

void ConnectAttempt(const std::string& address, int port) {
  Line("$ Client Starting ... --> (%s : %d)", address.c_str(), port);
}

void ConnectRefused(const std::string& description, int code) {
  Line("$ Client Start Fail --> %s (%d)", description.c_str(), code);
}

void Stopping(ConnId conn) { Line("$ Client Stopping ... --> (%zu)", static_cast<size_t>(conn)); }

void Progress(ConnId conn, const char* text) { Line("$ (%zu) Send OK --> %s", static_cast<size_t>(conn), text); }

void SendFailed(ConnId conn, int code) {
  Line("$ (%zu) Send Fail --> %s (%d)", static_cast<size_t>(conn), "Send Data Error", code);
}

void SocketEvent(ConnId conn, const char* event, const std::string& detail) {
  // An empty detail drops the arrow part, so callers may leave it out.
  if (detail.empty()) {
    Line("  > [ %zu, %s ]", static_cast<size_t>(conn), event);
  } else {
    Line("  > [ %zu, %s ] -> %s", static_cast<size_t>(conn), event, detail.c_str());
  }
}

// For example 1500 gives "(1500 bytes)".
std::string BytesDetail(size_t bytes) { return "(" + std::to_string(bytes) + " bytes)"; }

}  // namespace client_trace
}  // namespace vantu
