#pragma once

#include "signer/HardwareException.h"
#include "signer/Pkcs11EntryPoint.h"
#include "signer/Pkcs11Session.h"

#include <p11-kit/pkcs11.h>

#include <type_traits>
#include <utility>

// Every Cryptoki call goes through PKCS11_CALL, which names the function from
// the call itself:
//
//   PKCS11_CALL(SignInit, session_, &mechanism, key);
//
// calls module_.C_SignInit (module_ is the calling object's Pkcs11Module) and
// throws HardwareException for "C_SignInit" at this file and line unless the
// result is CKR_OK; the failure is logged with the function's name, file and
// line. A Pkcs11Session argument passes as its handle (a closed session throws
// CKR_SESSION_CLOSED for the call, before anything reaches the module); a
// function the module does not export throws CKR_FUNCTION_NOT_SUPPORTED naming
// the export. The call's value is its result.

// The call site of a Cryptoki function, named without its "C_".
#define PKCS11_SITE(function) \
  ::quori::signer::Pkcs11CallSite { "C_" #function, __FILE__, __LINE__ }

// The call, succeeding only with CKR_OK.
#define PKCS11_CALL(function, ...) \
  ::quori::signer::callCryptoki(PKCS11_SITE(function), CKR_OK, module_.C_##function, __VA_ARGS__)

// The call, succeeding with CKR_OK or with accepted (which the caller then tells apart).
#define PKCS11_CALL_ACCEPTING(accepted, function, ...) \
  ::quori::signer::callCryptoki(PKCS11_SITE(function), accepted, module_.C_##function, __VA_ARGS__)

// The call where nothing can be done about a failure (closing, finalising,
// cleaning up): made when the module exports the function, its result ignored.
#define PKCS11_CALL_IGNORING_RESULT(function, ...)                                         \
  ::quori::signer::callCryptokiIgnoringResult(PKCS11_SITE(function), module_.C_##function, \
                                              __VA_ARGS__)

namespace quori::signer {

// Logs the failure at site (function, file and line; see HardwareException::
// logText) and throws it: HardwareException(returnValue, site).
[[noreturn]] void failCryptokiCall(CK_RV returnValue, const Pkcs11CallSite& site);

// The same for a function the module does not export: CKR_FUNCTION_NOT_SUPPORTED,
// the text naming the export.
[[noreturn]] void failMissingEntryPoint(const Pkcs11CallSite& site);

namespace pkcs11_call {

// An argument as the entry point takes it: a session gives its handle,
// anything else passes as it is.
template <typename T>
decltype(auto) argument(const Pkcs11CallSite& site, T&& value) {
  if constexpr (std::is_same_v<std::decay_t<T>, Pkcs11Session>) {
    return value.handle(site);
  } else {
    return std::forward<T>(value);
  }
}

// The arguments are ready (a closed session has been refused): the module's
// function, or its absence, decides.
template <typename Function, typename... Args>
CK_RV invoke(const Pkcs11CallSite& site, const Pkcs11EntryPoint<Function>& entry, Args&&... args) {
  if (!entry.available()) failMissingEntryPoint(site);
  return entry(std::forward<Args>(args)...);
}

}  // namespace pkcs11_call

// See PKCS11_CALL and PKCS11_CALL_ACCEPTING.
template <typename Function, typename... Args>
CK_RV callCryptoki(const Pkcs11CallSite& site, CK_RV accepted,
                   const Pkcs11EntryPoint<Function>& entry, Args&&... args) {
  const CK_RV rv =
      pkcs11_call::invoke(site, entry, pkcs11_call::argument(site, std::forward<Args>(args))...);
  if (rv != CKR_OK && rv != accepted) failCryptokiCall(rv, site);
  return rv;
}

// See PKCS11_CALL_IGNORING_RESULT.
template <typename Function, typename... Args>
void callCryptokiIgnoringResult(const Pkcs11CallSite& site, const Pkcs11EntryPoint<Function>& entry,
                                Args&&... args) {
  if (entry.available()) entry(pkcs11_call::argument(site, std::forward<Args>(args))...);
}

}  // namespace quori::signer
