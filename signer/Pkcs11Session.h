#pragma once

#include "signer/Pkcs11Module.h"

#include <p11-kit/pkcs11.h>

namespace quori::signer {

// An open Cryptoki session on one slot, closed when its owner goes.
class Pkcs11Session {
 public:
  // Holds no session.
  Pkcs11Session() = default;
  // Opens a read-write session on the slot (C_OpenSession). A
  // write-protected token refuses those; it gets a read-only session, in
  // which it still logs in, lists, signs and decrypts.
  Pkcs11Session(const Pkcs11Module& module, CK_SLOT_ID slot);
  ~Pkcs11Session();

  Pkcs11Session(Pkcs11Session&& other) noexcept;
  Pkcs11Session& operator=(Pkcs11Session&& other) noexcept;
  Pkcs11Session(const Pkcs11Session&) = delete;
  Pkcs11Session& operator=(const Pkcs11Session&) = delete;

  // The session's handle for the call at site; a closed session throws
  // HardwareException (CKR_SESSION_CLOSED) for that call, so that no stale
  // handle reaches the module.
  CK_SESSION_HANDLE handle(const Pkcs11CallSite& site) const;
  bool isOpen() const noexcept { return open_; }
  bool isReadOnly() const noexcept { return readOnly_; }

  // Closes the session now (C_CloseSession, result ignored); later calls do nothing.
  void close() noexcept;

 private:
  Pkcs11Module module_;
  CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
  bool open_ = false;
  bool readOnly_ = false;
};

}  // namespace quori::signer
