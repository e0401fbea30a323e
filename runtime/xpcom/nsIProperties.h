#pragma once

#include "runtime/xpcom/nsISupports.h"

// Named objects, such as the directory service's well-known folders.
class nsIProperties : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x68252c37, 0x844c, 0x42a8, {0x8b, 0x06, 0xc9, 0xde, 0xed, 0xb1, 0xdb, 0x13}};

  // The object named `property` as interface `iid`; NS_ERROR_FAILURE when
  // there is none.
  virtual nsresult Get(const char* property, const nsIID& iid, void** result) = 0;
  virtual nsresult Set(const char* property, nsISupports* value) = 0;
  virtual nsresult Has(const char* property, bool* result) = 0;
  virtual nsresult Undefine(const char* property) = 0;

 protected:
  ~nsIProperties() = default;
};
