// Turns failures of the certificate-store and key interfaces into
// CapiException: the system's text for the error code, then the name of the
// failing function.
#pragma once

#include "signer/CapiException.h"

#include "platform/WinCryptTypes.h"

#include <initializer_list>
#include <string>

namespace quori::signer {

// Error codes that an error check lets pass.
using ToleratedErrors = std::initializer_list<DWORD>;

// The exception for an error code. A code the system has no text for reads
// "Unknown error 0x%08X".
CapiException capiErrorFor(DWORD code, const std::string& function);

// Reads the thread's last error: 0 returns at once; otherwise the last error
// is reset, and a code outside tolerated throws capiErrorFor(code, function).
void throwLastCapiError(ToleratedErrors tolerated, const std::string& function);

// For a call that reported success or failure: true when it succeeded,
// false when it failed with a tolerated code (the last error is then reset),
// else throws capiErrorFor. A failure without a code counts as not tolerated.
bool checkCapiCall(BOOL succeeded, ToleratedErrors tolerated, const std::string& function);

// For the key-storage functions, which return a status instead of setting the
// last error: a non-zero status throws capiErrorFor(status, function).
void checkCapiStatus(SECURITY_STATUS status, const std::string& function);

}  // namespace quori::signer
