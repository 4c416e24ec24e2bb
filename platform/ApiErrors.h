// Turns the failures met inside the store and key functions into the error
// codes those functions report (file errors into the system codes for them).
#pragma once

#include "platform/WinCryptTypes.h"

namespace platform {

class ApiErrors {
 public:
  // The code for the exception being handled; call inside a catch block.
  static DWORD current();
  // The code for an errno value.
  static DWORD fromErrno(int error);
  // Sets the last error and returns failure, so a function can end with
  // `return ApiErrors::fail(code, FALSE);`.
  template <typename T>
  static T fail(DWORD code, T failure);

 private:
  static void setLastError(DWORD code);
};

template <typename T>
T ApiErrors::fail(DWORD code, T failure) {
  setLastError(code);
  return failure;
}

}  // namespace platform
