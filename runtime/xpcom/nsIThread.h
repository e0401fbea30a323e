#pragma once

#include "runtime/xpcom/nsISupports.h"

// A unit of work handed to a thread.
class nsIRunnable : public nsISupports {
 public:
  static constexpr nsIID kIID = {0xfd22d0f9, 0x22b2, 0x43a8, {0x97, 0xcb, 0xcd, 0x4c, 0xfb, 0x64, 0xd8, 0xbd}};
  virtual nsresult Run() = 0;

 protected:
  ~nsIRunnable() = default;
};

// Something that runs events: a thread's event queue.
class nsIEventTarget : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x6745db1d, 0x5bc8, 0x4fee, {0xac, 0x7a, 0xfc, 0xae, 0x11, 0x30, 0x1b, 0x55}};
  static constexpr uint32_t DISPATCH_NORMAL = 0;

  // Queues `event` (taking a reference until it has run) and returns at
  // once. NS_ERROR_UNEXPECTED when the target no longer takes events.
  virtual nsresult Dispatch(nsIRunnable* event, uint32_t flags) = 0;
  virtual nsresult IsOnCurrentThread(bool* result) = 0;

 protected:
  ~nsIEventTarget() = default;
};

// A thread of the runtime: runs the events dispatched to it, in order.
class nsIThread : public nsIEventTarget {
 public:
  static constexpr nsIID kIID = {0xc1543b82, 0x413f, 0x4493, {0xb8, 0xd7, 0x8b, 0x16, 0xab, 0x5c, 0x55, 0xd2}};

  // Called from another thread: the thread takes no more events, runs those
  // queued, and ends; the caller keeps running its own events meanwhile.
  // NS_ERROR_UNEXPECTED on the thread itself or on the main thread.
  virtual nsresult Shutdown() = 0;
  virtual nsresult HasPendingEvents(bool* result) = 0;
  // On the thread itself: runs one event (or due timer); with `mayWait`
  // waits for one first. *processed tells whether something ran.
  virtual nsresult ProcessNextEvent(bool mayWait, bool* processed) = 0;

 protected:
  ~nsIThread() = default;
};

// "@mozilla.org/thread-manager;1": threads and the main thread.
class nsIThreadManager : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x29fef30c, 0x94c8, 0x44fc, {0x92, 0xad, 0x65, 0x68, 0x41, 0x8e, 0x75, 0x09}};

  // A new thread, already running; `stackSize` 0 is the default.
  virtual nsresult NewThread(uint32_t creationFlags, uint32_t stackSize, nsIThread** result) = 0;
  virtual nsresult GetMainThread(nsIThread** result) = 0;
  // The calling thread; NS_ERROR_NOT_AVAILABLE on a thread the runtime
  // does not know.
  virtual nsresult GetCurrentThread(nsIThread** result) = 0;
  virtual nsresult GetIsMainThread(bool* result) = 0;

 protected:
  ~nsIThreadManager() = default;
};

constexpr char NS_THREADMANAGER_CONTRACTID[] = "@mozilla.org/thread-manager;1";
