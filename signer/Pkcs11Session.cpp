/*
 * Owns a session handle together with a copy of the module record needed to close it. A handle
 * counts only while open_ is true, and closing or moving away clears both.
 */
#include "signer/Pkcs11Session.h"

#include "signer/Pkcs11Call.h"

#include "QuoriLog.h"

#include <utility>

namespace quori::signer {

Pkcs11Session::Pkcs11Session(const Pkcs11Module& module, CK_SLOT_ID slot) : module_(module) {
  const CK_RV rv =
      PKCS11_CALL_ACCEPTING(CKR_TOKEN_WRITE_PROTECTED, OpenSession, slot,
                            CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle_);
  // Only this refusal leads to a second attempt, now without CKF_RW_SESSION; if that fails too,
  // the constructor throws with open_ still false.
  if (rv == CKR_TOKEN_WRITE_PROTECTED) {
    logInfoText("Token is write-protected: opening a read-only session");
    PKCS11_CALL(OpenSession, slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_);
    readOnly_ = true;
  }
  open_ = true;
}

Pkcs11Session::~Pkcs11Session() { close(); }

// The source is left closed, so that just one of the two objects closes the handle.
Pkcs11Session::Pkcs11Session(Pkcs11Session&& other) noexcept
    : module_(std::move(other.module_)),
      handle_(std::exchange(other.handle_, CK_INVALID_HANDLE)),
      open_(std::exchange(other.open_, false)),
      readOnly_(other.readOnly_) {}

Pkcs11Session& Pkcs11Session::operator=(Pkcs11Session&& other) noexcept {
  if (this != &other) {
    // Must come before module_ is replaced: the old handle has to be closed through the module
    // that opened it.
    close();
    module_ = std::move(other.module_);
    handle_ = std::exchange(other.handle_, CK_INVALID_HANDLE);
    open_ = std::exchange(other.open_, false);
    readOnly_ = other.readOnly_;
  }
  return *this;
}

CK_SESSION_HANDLE Pkcs11Session::handle(const Pkcs11CallSite& site) const {
  if (!open_) failCryptokiCall(CKR_SESSION_CLOSED, site);
  return handle_;
}

void Pkcs11Session::close() noexcept {
  if (!open_) return;
  open_ = false;
  // Nothing to do about a failure here; a module without C_CloseSession ends
  // the session with its finalisation.
  PKCS11_CALL_IGNORING_RESULT(CloseSession, handle_);
  handle_ = CK_INVALID_HANDLE;
}

}  // namespace quori::signer
