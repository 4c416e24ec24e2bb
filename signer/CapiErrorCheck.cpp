/*
 * Turns failed Windows calls into CapiException through capiErrorFor; the checks differ in whether
 * the code comes from the thread's last error or from a returned status.
 */
#include "signer/CapiErrorCheck.h"

#include "Utf8Wide.h"

#include "platform/SystemMessages.h"
#include "platform/WinError.h"

#include <algorithm>

namespace quori::signer {

namespace {

bool isTolerated(DWORD code, ToleratedErrors tolerated) {
  return std::find(tolerated.begin(), tolerated.end(), code) != tolerated.end();
}

}  // namespace

CapiException capiErrorFor(DWORD code, const std::string& function) {
  return CapiException(utf8ToWide(platform::SystemMessages::describe(code)), function);
}

void throwLastCapiError(ToleratedErrors tolerated, const std::string& function) {
  const DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) return;
  // Reset before the throw as well, so that a later check does not report this failure again.
  SetLastError(ERROR_SUCCESS);
  if (isTolerated(code, tolerated)) return;
  throw capiErrorFor(code, function);
}

bool checkCapiCall(BOOL succeeded, ToleratedErrors tolerated, const std::string& function) {
  if (succeeded) return true;
  const DWORD code = GetLastError();
  SetLastError(ERROR_SUCCESS);
  // Without the first test, a list that names ERROR_SUCCESS would let a failure without a code
  // pass as tolerated.
  if (code != ERROR_SUCCESS && isTolerated(code, tolerated)) return false;
  throw capiErrorFor(code, function);
}

void checkCapiStatus(SECURITY_STATUS status, const std::string& function) {
  if (status != static_cast<SECURITY_STATUS>(ERROR_SUCCESS))
    throw capiErrorFor(static_cast<DWORD>(status), function);
}

}  // namespace quori::signer
