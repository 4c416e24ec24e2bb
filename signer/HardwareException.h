#pragma once

#include <p11-kit/pkcs11.h>

#include <exception>
#include <string>

namespace quori::signer {

// The CKR_ name of a Cryptoki return value, or "(" + the value in decimal + ")"
// for a value without a name here.
std::string ckrName(CK_RV returnValue);

// A failed Cryptoki call: the text is the return value's name, followed by
// " (" + function name + ")" when a function name is given.
class HardwareException : public std::exception {
 public:
  HardwareException(CK_RV returnValue, const std::string& functionName);

  const char* what() const noexcept override;
  // The return value, for callers that react to one of them (a full token,
  // say) with an exception of their own.
  CK_RV returnValue() const noexcept { return returnValue_; }

 private:
  CK_RV returnValue_;
  std::string text_;
};

}  // namespace quori::signer
