#include "signer/Pkcs11Session.h"

#include "signer/HardwareException.h"

#include "QuoriLog.h"

#include <utility>

namespace quori::signer {

Pkcs11Session::Pkcs11Session(const Pkcs11Module& module, CK_SLOT_ID slot) : module_(module) {
  CK_RV rv = module_.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle_);
  if (rv == CKR_TOKEN_WRITE_PROTECTED) {
    logInfoText("Token is write-protected: opening a read-only session");
    rv = module_.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_);
    readOnly_ = rv == CKR_OK;
  }
  if (rv != CKR_OK) throw HardwareException(rv, "openSession");
  open_ = true;
}

Pkcs11Session::~Pkcs11Session() { close(); }

Pkcs11Session::Pkcs11Session(Pkcs11Session&& other) noexcept
    : module_(std::move(other.module_)),
      handle_(std::exchange(other.handle_, CK_INVALID_HANDLE)),
      open_(std::exchange(other.open_, false)),
      readOnly_(other.readOnly_) {}

Pkcs11Session& Pkcs11Session::operator=(Pkcs11Session&& other) noexcept {
  if (this != &other) {
    close();
    module_ = std::move(other.module_);
    handle_ = std::exchange(other.handle_, CK_INVALID_HANDLE);
    open_ = std::exchange(other.open_, false);
    readOnly_ = other.readOnly_;
  }
  return *this;
}

CK_SESSION_HANDLE Pkcs11Session::handle(const char* function) const {
  if (!open_) throw HardwareException(CKR_SESSION_CLOSED, function);
  return handle_;
}

void Pkcs11Session::close() noexcept {
  if (!open_) return;
  open_ = false;
  try {
    module_.C_CloseSession(handle_);  // nothing to do about a failure here
  } catch (const HardwareException&) {
    // a module without C_CloseSession: the session ends with the module's finalisation
  }
  handle_ = CK_INVALID_HANDLE;
}

}  // namespace quori::signer
