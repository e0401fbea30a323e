#pragma once

#include "runtime/xpcom/nsISupports.h"
#include "runtime/xpcom/nsStringAPI.h"

// A place in the file system.
class nsIFile : public nsISupports {
 public:
  static constexpr nsIID kIID = {0xea5382bf, 0x1cd1, 0x403f, {0xa8, 0x66, 0xe4, 0x0b, 0xb4, 0xfe, 0xa5, 0x88}};

  // The full path as UTF-16 text, and as the file system's own bytes.
  virtual nsresult GetPath(nsAString& path) = 0;
  virtual nsresult GetNativePath(nsACString& path) = 0;

 protected:
  ~nsIFile() = default;
};
