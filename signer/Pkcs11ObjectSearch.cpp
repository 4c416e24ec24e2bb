#include "signer/Pkcs11ObjectSearch.h"

#include "signer/HardwareException.h"

namespace quori::signer {

Pkcs11ObjectSearch::Pkcs11ObjectSearch(const Pkcs11Module& module, CK_SESSION_HANDLE session,
                                       CK_ATTRIBUTE* attributes, CK_ULONG count)
    : module_(module), session_(session) {
  if (!module_.C_FindObjectsFinal.available()) {
    throw HardwareException(CKR_FUNCTION_NOT_SUPPORTED, module_.C_FindObjectsFinal.name());
  }
  const CK_RV rv = module_.C_FindObjectsInit(session_, attributes, count);
  if (rv != CKR_OK) throw HardwareException(rv, "findObjectsInit");
  open_ = true;
}

Pkcs11ObjectSearch::~Pkcs11ObjectSearch() {
  if (!open_) return;
  try {
    module_.C_FindObjectsFinal(session_);
  } catch (const HardwareException&) {
    // cannot happen: the constructor made sure the export is there
  }
}

bool Pkcs11ObjectSearch::next(CK_OBJECT_HANDLE& object) {
  CK_ULONG found = 0;
  const CK_RV rv = module_.C_FindObjects(session_, &object, 1, &found);
  if (rv != CKR_OK) throw HardwareException(rv, "findObjects");
  return found == 1;
}

void Pkcs11ObjectSearch::finish() {
  if (!open_) return;
  open_ = false;
  const CK_RV rv = module_.C_FindObjectsFinal(session_);
  if (rv != CKR_OK) throw HardwareException(rv, "findObjectsFinal");
}

}  // namespace quori::signer
