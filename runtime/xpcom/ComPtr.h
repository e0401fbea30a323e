#pragma once

#include <utility>

#include "runtime/xpcom/nsISupports.h"

// Holds one reference to an interface and releases it when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* raw) : raw_(raw) {  // NOLINT: a raw pointer converts, adding a reference
    if (raw_) raw_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.raw_) {}
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) {
    std::swap(raw_, other.raw_);
    return *this;
  }

  // Takes over a reference the caller already holds (a freshly created
  // object, or what an out parameter received).
  static ComPtr Adopt(T* raw) {
    ComPtr result;
    result.raw_ = raw;
    return result;
  }

  void reset() {
    if (T* old = std::exchange(raw_, nullptr)) old->Release();
  }
  // Gives up the reference without releasing it.
  T* forget() { return std::exchange(raw_, nullptr); }

  // For an out parameter of type T** (or void** through Receive): the
  // reference it stores becomes this pointer's.
  T** StartAssignment() {
    reset();
    return &raw_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(StartAssignment()); }

  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  T* raw_ = nullptr;
};

// Asks `object` for interface T; an empty pointer when it has none.
template <class T, class U>
ComPtr<T> QueryTo(U* object) {
  ComPtr<T> result;
  if (object != nullptr) object->QueryInterface(NS_GET_IID(T), result.ReceiveVoid());
  return result;
}
