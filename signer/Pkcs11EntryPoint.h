#pragma once

#include "signer/HardwareException.h"

#include <p11-kit/pkcs11.h>

namespace quori::signer {

template <typename Function>
class Pkcs11EntryPoint;

// One Cryptoki function of a loaded module, resolved by its exported name.
// Calling a function the module does not export throws HardwareException
// (CKR_FUNCTION_NOT_SUPPORTED) with the export's name instead of jumping to
// a null address.
template <typename... Args>
class Pkcs11EntryPoint<CK_RV (*)(Args...)> {
 public:
  using Function = CK_RV (*)(Args...);

  Pkcs11EntryPoint() = default;
  Pkcs11EntryPoint(const char* name, Function function) : name_(name), function_(function) {}

  CK_RV operator()(Args... args) const {
    if (!function_) throw HardwareException(CKR_FUNCTION_NOT_SUPPORTED, name_);
    return function_(args...);
  }

  bool available() const { return function_ != nullptr; }
  const char* name() const { return name_; }
  Function address() const { return function_; }

 private:
  const char* name_ = "";
  Function function_ = nullptr;
};

}  // namespace quori::signer
