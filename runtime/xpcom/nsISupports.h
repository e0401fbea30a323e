#pragma once

#include <cstdint>

#include "runtime/xpcom/nsError.h"
#include "runtime/xpcom/nsID.h"

typedef uint32_t nsrefcnt;

// The base of every interface: asking an object for another of its
// interfaces, and its reference count. Interfaces have no virtual
// destructor: an object is destroyed by its own Release, so the slots of
// every interface start with these three.
class nsISupports {
 public:
  static constexpr nsIID kIID = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

  // On success *result holds the interface with one more reference; on
  // NS_NOINTERFACE it is null.
  virtual nsresult QueryInterface(const nsIID& iid, void** result) = 0;
  virtual nsrefcnt AddRef() = 0;
  virtual nsrefcnt Release() = 0;

 protected:
  ~nsISupports() = default;
};
