#pragma once

#include "runtime/xpcom/nsISupports.h"

// Makes the objects of one class.
class nsIFactory : public nsISupports {
 public:
  static constexpr nsIID kIID = {0xce7040a5, 0x1af0, 0x453f, {0xaa, 0x6d, 0xa2, 0x9c, 0x40, 0x82, 0x0d, 0x21}};

  // `outer` non-null asks for an aggregated object.
  virtual nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) = 0;
  virtual nsresult LockFactory(bool lock) = 0;

 protected:
  ~nsIFactory() = default;
};
