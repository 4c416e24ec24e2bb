/*
 * Walks the objects that match a template one handle at a time; open_ records whether the module
 * still has a search to end.
 */
#include "signer/Pkcs11ObjectSearch.h"

#include "signer/Pkcs11Call.h"

namespace quori::signer {

Pkcs11ObjectSearch::Pkcs11ObjectSearch(const Pkcs11Module& module, CK_SESSION_HANDLE session,
                                       CK_ATTRIBUTE* attributes, CK_ULONG count)
    : module_(module), session_(session) {
  if (!module_.C_FindObjectsFinal.available()) failMissingEntryPoint(PKCS11_SITE(FindObjectsFinal));
  PKCS11_CALL(FindObjectsInit, session_, attributes, count);
  open_ = true;
}

Pkcs11ObjectSearch::~Pkcs11ObjectSearch() {
  if (open_) PKCS11_CALL_IGNORING_RESULT(FindObjectsFinal, session_);
}

bool Pkcs11ObjectSearch::next(CK_OBJECT_HANDLE& object) {
  CK_ULONG found = 0;
  PKCS11_CALL(FindObjects, session_, &object, 1, &found);
  return found == 1;
}

void Pkcs11ObjectSearch::finish() {
  if (!open_) return;
  // Cleared before the call, so that when C_FindObjectsFinal fails and throws, the destructor does
  // not end the same search again.
  open_ = false;
  PKCS11_CALL(FindObjectsFinal, session_);
}

}  // namespace quori::signer
