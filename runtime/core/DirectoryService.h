/*
 * Declares LocalFile, an nsIFile holding nothing but a path string, and DirectoryService, the
 * property map of named folders that hands such files out. Both use a thread-safe reference count,
 * and DirectoryService guards its map with its own mutex.
 */
#pragma once

#include <map>
#include <string>

#include "platform/Mutex.h"
#include "runtime/xpcom/SupportsImpl.h"
#include "runtime/xpcom/nsIFile.h"
#include "runtime/xpcom/nsIProperties.h"

namespace vantu {

// A path as an nsIFile (the path's bytes are UTF-8 text).
class LocalFile final : public nsIFile {
  VANTU_DECL_REFCOUNTING(LocalFile)

 public:
  // The path is stored as given; nothing checks that it exists or is absolute.
  explicit LocalFile(std::string path) : path_(std::move(path)) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<LocalFile, nsIFile, nsIFile>(this, iid, result);
  }
  nsresult GetPath(nsAString& path) override;
  nsresult GetNativePath(nsACString& path) override;

 private:
  ~LocalFile() = default;

  ThreadSafeRefCount refCount_;
  const std::string path_;
};

// "@mozilla.org/file/directory_service;1": the runtime's named folders,
// such as "ProfD", the current profile's folder.
class DirectoryService final : public nsIProperties {
  VANTU_DECL_REFCOUNTING(DirectoryService)

 public:
  static constexpr char kProfileFolder[] = "ProfD";

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    return QueryInterfaceOf<DirectoryService, nsIProperties, nsIProperties>(this, iid, result);
  }
  nsresult Get(const char* property, const nsIID& iid, void** result) override;
  nsresult Set(const char* property, nsISupports* value) override;
  nsresult Has(const char* property, bool* result) override;
  nsresult Undefine(const char* property) override;

  // Stores or replaces the path for property directly, with no nsIFile; Set ends here too.
  void SetPath(const std::string& property, const std::string& path);

 private:
  ~DirectoryService() = default;

  ThreadSafeRefCount refCount_;
  Mutex mutex_;
  // Maps each property name to its path bytes.
  std::map<std::string, std::string> folders_ GUARDED_BY(mutex_);
};

}  // namespace vantu
