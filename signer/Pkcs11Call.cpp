/*
 * Turns a failed Cryptoki call into a HardwareException; both public functions end in logAndThrow,
 * which must log first because nothing after the throw runs.
 */
#include "signer/Pkcs11Call.h"

#include "QuoriLog.h"

namespace quori::signer {

namespace {

[[noreturn]] void logAndThrow(const HardwareException& failure) {
  logInfo("Cryptoki call failed, %v", failure.logText());
  throw failure;
}

}  // namespace

void failCryptokiCall(CK_RV returnValue, const Pkcs11CallSite& site) {
  logAndThrow(HardwareException(returnValue, site));
}

void failMissingEntryPoint(const Pkcs11CallSite& site) {
  logAndThrow(HardwareException(CKR_FUNCTION_NOT_SUPPORTED, site.function, site));
}

}  // namespace quori::signer
