#pragma once

#include <string>

namespace vantu {

// The system log entries of the host service: failures of its service
// plumbing, as information entries under the ident "VantuService".
// Thread-safe (each entry opens and closes its own connection to syslog).
void ReportEventMessage(const std::string& text);

}  // namespace vantu
