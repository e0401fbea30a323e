/*
 * Keeps the process-wide key in a function-local static string, read and replaced only under a
 * function-local static mutex; readers get a copy, and an empty key restores the default.
 */
#include "document/CommandKey.h"

#include <mutex>

namespace vantu {

const char kDefaultCommandKey[] = "QUBRATEW";
const char kCommandKeySetting[] = "CommandKey";

namespace {

std::mutex& KeyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& KeyValue() {
  static std::string key = kDefaultCommandKey;
  return key;
}

}  // namespace

std::string CommandKey() {
  std::lock_guard<std::mutex> lock(KeyMutex());
  return KeyValue();
}

void SetCommandKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(KeyMutex());
  KeyValue() = key.empty() ? std::string(kDefaultCommandKey) : key;
}

}  // namespace vantu
