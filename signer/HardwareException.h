#pragma once

#include <p11-kit/pkcs11.h>

#include <exception>
#include <string>

namespace quori::signer {

// The CKR_ name of a Cryptoki return value, or "(" + the value in decimal + ")"
// for a value without a name here.
std::string ckrName(CK_RV returnValue);

// Where a Cryptoki function is called: its exported name ("C_SignInit") and
// the source position, for the log. PKCS11_SITE (signer/Pkcs11Call.h) makes one.
struct Pkcs11CallSite {
  const char* function;
  const char* file;
  int line;
};

// A failed Cryptoki call: the text is the return value's name, followed by
// " (" + function name + ")" when a function name is given.
class HardwareException : public std::exception {
 public:
  HardwareException(CK_RV returnValue, const std::string& functionName);
  // A failure of the call at site. The text names the function as users read
  // it: without "C_" and with a lower-case first letter ("signInit"), and not
  // at all for C_Initialize, C_Login and C_Logout, whose failures users see as
  // the bare return value ("CKR_PIN_INCORRECT").
  HardwareException(CK_RV returnValue, const Pkcs11CallSite& site);
  // A failure at site with the text naming functionName as given.
  HardwareException(CK_RV returnValue, const std::string& functionName, const Pkcs11CallSite& site);

  const char* what() const noexcept override;
  // The return value, for callers that react to one of them (a full token,
  // say) with an exception of their own.
  CK_RV returnValue() const noexcept { return returnValue_; }
  // The Cryptoki function that failed ("C_Login"); empty when no call site was given.
  const std::string& function() const noexcept { return function_; }
  // The failure for the log: "C_Login: CKR_PIN_INCORRECT
  // (HardwareRepository.cpp:259)"; without a call site, the text.
  std::string logText() const;

 private:
  CK_RV returnValue_;
  std::string text_;
  std::string function_;
  std::string file_;
  int line_ = 0;
};

}  // namespace quori::signer
