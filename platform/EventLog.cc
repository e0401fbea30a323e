#include "platform/EventLog.h"

#include <syslog.h>

namespace vantu {

void ReportEventMessage(const std::string& text) {
  // The text is passed as an argument, never as the format.
  ::openlog("VantuService", LOG_PID, LOG_DAEMON);
  ::syslog(LOG_INFO, "%s", text.c_str());
  ::closelog();
}

}  // namespace vantu
