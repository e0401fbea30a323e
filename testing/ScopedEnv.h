#pragma once

// Test support (header only): an environment variable set (or unset) for the
// life of the object, then restored. The environment is process-wide: only
// for tests that start no threads reading it meanwhile.

#include <stdlib.h>

#include <string>

namespace vantu {

class ScopedEnv {
 public:
  // `value` null: the variable is unset.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (hadOld_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace vantu
