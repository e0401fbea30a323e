/*
 * Keeps category entries as a map from category names to maps from entry names to values, all
 * behind one mutex, and hands values back as heap copies made with moz_xmalloc.
 */
#include "runtime/core/CategoryManager.h"

#include <cstring>

#include "runtime/xpcom/nsStringAPI.h"

namespace vantu {
namespace {

char* CopyOf(const std::string& text) {
  char* copy = static_cast<char*>(moz_xmalloc(text.size() + 1));
  // Copies size + 1 bytes so the terminating NUL comes along, 5 bytes for "text".
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

nsresult CategoryManager::GetCategoryEntry(const char* category, const char* entry, char** value) {
  if (category == nullptr || entry == nullptr || value == nullptr) return NS_ERROR_NULL_POINTER;
  *value = nullptr;
  MutexLock lock(&mutex_);
  auto list = categories_.find(category);
  if (list == categories_.end()) return NS_ERROR_NOT_AVAILABLE;
  auto found = list->second.find(entry);
  if (found == list->second.end()) return NS_ERROR_NOT_AVAILABLE;
  *value = CopyOf(found->second);
  return NS_OK;
}

nsresult CategoryManager::AddCategoryEntry(const char* category, const char* entry, const char* value, bool,
                                           bool replace, char** previous) {
  if (category == nullptr || entry == nullptr || value == nullptr) return NS_ERROR_NULL_POINTER;
  if (previous != nullptr) *previous = nullptr;
  MutexLock lock(&mutex_);
  // operator[] creates the category on first use, so adding to an unknown category never fails;
  // the persist flag is ignored.
  auto& list = categories_[category];
  auto found = list.find(entry);
  if (found != list.end()) {
    // An existing entry is left unchanged when replace is false.
    if (!replace) return NS_ERROR_INVALID_ARG;
    if (previous != nullptr) *previous = CopyOf(found->second);
    found->second = value;
    return NS_OK;
  }
  list.emplace(entry, value);
  return NS_OK;
}

nsresult CategoryManager::DeleteCategoryEntry(const char* category, const char* entry, bool) {
  if (category == nullptr || entry == nullptr) return NS_ERROR_NULL_POINTER;
  MutexLock lock(&mutex_);
  auto list = categories_.find(category);
  // Deleting from an unknown category, or deleting a missing entry, still succeeds.
  if (list != categories_.end()) list->second.erase(entry);
  return NS_OK;
}

}  // namespace vantu
