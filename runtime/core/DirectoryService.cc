/*
 * Implements the named-folder service. DirectoryService maps property names to path strings under
 * a mutex, wraps the stored path in a fresh LocalFile on each Get, and has Set read a path back
 * out of any nsIFile.
 */
#include "runtime/core/DirectoryService.h"

#include "text/CodePage.h"
#include "runtime/xpcom/ComPtr.h"

namespace vantu {

nsresult LocalFile::GetPath(nsAString& path) {
  // Invalid UTF-8 bytes in the path become replacement characters instead of failing the
  // conversion.
  const std::u16string units = Utf8ToUtf16ReplacingInvalid(path_);
  return NS_StringSetData(path, units.data(), static_cast<uint32_t>(units.size()));
}

nsresult LocalFile::GetNativePath(nsACString& path) {
  // Hands back the stored bytes as they are, with no conversion.
  return NS_CStringSetData(path, path_.data(), static_cast<uint32_t>(path_.size()));
}

nsresult DirectoryService::Get(const char* property, const nsIID& iid, void** result) {
  if (property == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  std::string path;
  {
    MutexLock lock(&mutex_);
    auto found = folders_.find(property);
    // An unknown property fails with NS_ERROR_FAILURE, the same code Undefine gives for a missing
    // one.
    if (found == folders_.end()) return NS_ERROR_FAILURE;
    path = found->second;
  }
  // Each Get makes a new LocalFile, so a later Set does not change files already handed out.
  ComPtr<nsIFile> file(new LocalFile(path));
  return file->QueryInterface(iid, result);
}

nsresult DirectoryService::Set(const char* property, nsISupports* value) {
  if (property == nullptr) return NS_ERROR_NULL_POINTER;
  ComPtr<nsIFile> file = QueryTo<nsIFile>(value);
  if (!file) return NS_ERROR_INVALID_ARG;
  nsCString path;
  file->GetNativePath(path);
  // Set stores the native bytes, which Get later wraps again unchanged.
  SetPath(property, path.Value());
  return NS_OK;
}

nsresult DirectoryService::Has(const char* property, bool* result) {
  if (property == nullptr || result == nullptr) return NS_ERROR_NULL_POINTER;
  MutexLock lock(&mutex_);
  *result = folders_.count(property) != 0;
  return NS_OK;
}

nsresult DirectoryService::Undefine(const char* property) {
  if (property == nullptr) return NS_ERROR_NULL_POINTER;
  MutexLock lock(&mutex_);
  return folders_.erase(property) != 0 ? NS_OK : NS_ERROR_FAILURE;
}

void DirectoryService::SetPath(const std::string& property, const std::string& path) {
  MutexLock lock(&mutex_);
  folders_[property] = path;
}

}  // namespace vantu
