#pragma once

#include "signer/Pkcs11Module.h"

#include <memory>

namespace quori::signer {

// One user's share in the initialisation of a Cryptoki module. The first
// share in the process calls C_Initialize, the last one to go calls
// C_Finalize, so two repositories on the same module do not finalise it under
// each other. A module that another part of the process had initialised
// already (CKR_CRYPTOKI_ALREADY_INITIALIZED) is used and left initialised.
class Pkcs11Initialization {
 public:
  // Holds no share.
  Pkcs11Initialization() = default;
  // Takes a share; a failed C_Initialize throws HardwareException (its text
  // without a function name), a module without C_Initialize one naming it.
  explicit Pkcs11Initialization(const Pkcs11Module& module);
  ~Pkcs11Initialization();

  Pkcs11Initialization(Pkcs11Initialization&& other) noexcept;
  Pkcs11Initialization& operator=(Pkcs11Initialization&& other) noexcept;
  Pkcs11Initialization(const Pkcs11Initialization&) = delete;
  Pkcs11Initialization& operator=(const Pkcs11Initialization&) = delete;

  // Gives the share back now (finalising the module when it was the last);
  // later calls do nothing.
  void release() noexcept;
  bool held() const noexcept { return shared_ != nullptr; }

 private:
  std::shared_ptr<Pkcs11Module::Shared> shared_;
};

}  // namespace quori::signer
