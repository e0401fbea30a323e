/*
 * Declares the process-wide category registry: named categories of entry-to-value strings that the
 * component loader fills from module tables and that others look up. Its reference count is
 * thread-safe, and one mutex guards all of its entries.
 */
#pragma once

#include <map>
#include <string>

#include "platform/Mutex.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsICategoryManager.h"

namespace vantu {

// "@mozilla.org/categorymanager;1": the entries live as long as the
// process (nothing is persisted).
class CategoryManager final : public nsICategoryManager {
  VANTU_DECL_REFCOUNTING(CategoryManager)

 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<CategoryManager, nsICategoryManager, nsICategoryManager>(this, iid, result);
  }
  nsresult GetCategoryEntry(const char* category, const char* entry, char** value) override;
  nsresult AddCategoryEntry(const char* category, const char* entry, const char* value, bool persist,
                            bool replace, char** previous) override;
  nsresult DeleteCategoryEntry(const char* category, const char* entry, bool persist) override;

 private:
  ~CategoryManager() = default;

  ThreadSafeRefCount refCount_;
  Mutex mutex_;
  // The outer key is the category and the inner key the entry; std::map keeps both in name order.
  std::map<std::string, std::map<std::string, std::string>> categories_ GUARDED_BY(mutex_);
};

}  // namespace vantu
