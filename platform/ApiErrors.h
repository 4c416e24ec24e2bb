// Turns the failures met inside the store and key functions into the error
// codes those functions report (file errors into the system codes for them).
#pragma once

#include <string>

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
  // Copies bytes into a caller's buffer the way the reading functions do:
  // without a buffer only the size is told; a buffer too small gets
  // ERROR_MORE_DATA and the size needed.
  static BOOL copyOut(const std::string& bytes, void* data, DWORD* length);

 private:
  static void setLastError(DWORD code);
};

template <typename T>
T ApiErrors::fail(DWORD code, T failure) {
  setLastError(code);
  return failure;
}

}  // namespace platform
