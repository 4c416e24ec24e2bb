#pragma once

#include "signer/Pkcs11Module.h"

#include <p11-kit/pkcs11.h>

namespace quori::signer {

// One Cryptoki object search, finalised whatever happens: finish() ends it and
// reports a failed C_FindObjectsFinal; a search still open when its owner goes
// (an exception left it, say) is finalised then, its result ignored. A token
// allows one search per session at a time, so a search left open would make
// every later one fail.
class Pkcs11ObjectSearch {
 public:
  // C_FindObjectsInit with the template. A module that
  // cannot end a search (no C_FindObjectsFinal) is refused before one starts:
  // HardwareException naming the missing export.
  Pkcs11ObjectSearch(const Pkcs11Module& module, CK_SESSION_HANDLE session,
                     CK_ATTRIBUTE* attributes, CK_ULONG count);
  ~Pkcs11ObjectSearch();

  Pkcs11ObjectSearch(const Pkcs11ObjectSearch&) = delete;
  Pkcs11ObjectSearch& operator=(const Pkcs11ObjectSearch&) = delete;

  // The next object found, one C_FindObjects call each; false when there is
  // none left.
  bool next(CK_OBJECT_HANDLE& object);
  // C_FindObjectsFinal.
  void finish();

 private:
  const Pkcs11Module& module_;
  CK_SESSION_HANDLE session_;
  bool open_ = false;
};

}  // namespace quori::signer
