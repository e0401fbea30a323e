#pragma once

#include "runtime/xpcom/nsISupports.h"

// Categories: named lists of (entry, value) texts that components add to
// announce themselves, "@mozilla.org/categorymanager;1".
class nsICategoryManager : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x9715bd90, 0x7528, 0x430b, {0xbf, 0xea, 0x1a, 0x05, 0x37, 0xee, 0x10, 0x17}};

  // *value is a copy to free with moz_free; NS_ERROR_NOT_AVAILABLE when
  // there is no such entry.
  virtual nsresult GetCategoryEntry(const char* category, const char* entry, char** value) = 0;
  // Adds or (with `replace`) replaces an entry; *previous (when asked for)
  // receives the replaced value or null. NS_ERROR_INVALID_ARG when the
  // entry exists and `replace` is false.
  virtual nsresult AddCategoryEntry(const char* category, const char* entry, const char* value, bool persist,
                                    bool replace, char** previous) = 0;
  virtual nsresult DeleteCategoryEntry(const char* category, const char* entry, bool persist) = 0;

 protected:
  ~nsICategoryManager() = default;
};

constexpr char NS_CATEGORYMANAGER_CONTRACTID[] = "@mozilla.org/categorymanager;1";
