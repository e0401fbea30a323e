#pragma once

#include "runtime/xpcom/nsISupports.h"

class nsITimer;
typedef void (*nsTimerCallbackFunc)(nsITimer* timer, void* closure);

// "@mozilla.org/timer;1": calls a function on the thread that created the
// timer, once or again and again.
class nsITimer : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x23094015, 0x4065, 0x4808, {0xa5, 0xb8, 0x2e, 0xa6, 0xba, 0xd2, 0x65, 0x98}};

  static constexpr uint32_t TYPE_ONE_SHOT = 0;
  // Repeating; the next delay counts from the end of the callback.
  static constexpr uint32_t TYPE_REPEATING_SLACK = 1;
  // Repeating; the next delay counts from the previous due time.
  static constexpr uint32_t TYPE_REPEATING_PRECISE = 2;

  // Arms the timer, replacing an earlier schedule. NS_ERROR_INVALID_ARG for
  // a null callback or an unknown type.
  virtual nsresult InitWithFuncCallback(nsTimerCallbackFunc callback, void* closure, uint32_t delayMs,
                                        uint32_t type) = 0;
  // Disarms it; a callback already running finishes.
  virtual nsresult Cancel() = 0;

 protected:
  ~nsITimer() = default;
};

constexpr char NS_TIMER_CONTRACTID[] = "@mozilla.org/timer;1";
