// Store and key failures as the user reads them: the system's text, then the
// failing function.
#include "signer/CapiErrorCheck.h"

#include "platform/WinError.h"

#include <gtest/gtest.h>

namespace {

using quori::signer::CapiException;
using quori::signer::checkCapiCall;
using quori::signer::checkCapiStatus;
using quori::signer::throwLastCapiError;

// Puts an error code into the thread's last error, or passes a status directly, calls the checking
// functions and compares the exception's text with what the user should read. The last error is
// shared by the whole thread and reset by the functions under test, so it is set again before a
// call that depends on it. The table covers the wording; the later tests cover tolerated codes,
// successful calls and statuses.
struct TextCase {
  DWORD code;
  // Empty leaves out the suffix in parentheses: 0xDEADBEEF with no function reads "Unknown error
  // 0xDEADBEEF" and nothing more.
  std::string function;
  std::string text;
};

TEST(CapiErrorCheckTest, TheLastErrorBecomesTheSystemTextAndTheFunction) {
  const TextCase cases[] = {
      {CRYPT_E_EXISTS, "CertAddEncodedCertificateToStore",
       "The object or property already exists. (CertAddEncodedCertificateToStore)"},
      {NTE_BAD_KEYSET, "CryptAcquireContext", "Keyset does not exist (CryptAcquireContext)"},
      {0x80070005, "CertOpenSystemStore",
       "Access is denied. (CertOpenSystemStore)"},  // a wrapped system code
      {ERROR_INVALID_PASSWORD, "", "The specified network password is not correct."},
      // Codes the system has no text for.
      {0x12345678, "CryptGenKey", "Unknown error 0x12345678 (CryptGenKey)"},
      {0xDEADBEEF, "", "Unknown error 0xDEADBEEF"},
  };
  for (const TextCase& c : cases) {
    SetLastError(c.code);
    try {
      throwLastCapiError({}, c.function);
      // ADD_FAILURE records the failure and goes on, so one bad row does not hide the rows after
      // it.
      ADD_FAILURE() << "nothing thrown for " << std::hex << c.code;
    } catch (const CapiException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the last error is reset";
  }
}

TEST(CapiErrorCheckTest, NoErrorAndToleratedErrorsPass) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_NO_THROW(throwLastCapiError({}, "F"));
  SetLastError(CRYPT_E_NOT_FOUND);
  EXPECT_NO_THROW(throwLastCapiError({CRYPT_E_NOT_FOUND, ERROR_NO_MORE_FILES}, "F"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetLastError(CRYPT_E_EXISTS);
  EXPECT_THROW(throwLastCapiError({CRYPT_E_NOT_FOUND}, "F"), CapiException);
}

TEST(CapiErrorCheckTest, ACallsResultDecidesWhetherTheLastErrorCounts) {
  // A successful Windows call need not clear the last error, so TRUE must win over this stale
  // code.
  SetLastError(NTE_BAD_DATA);  // left over from an earlier call
  EXPECT_TRUE(checkCapiCall(TRUE, {}, "F"));

  SetLastError(CRYPT_E_EXISTS);
  // A tolerated failure still answers false, which lets the caller tell it from success without an
  // exception.
  EXPECT_FALSE(checkCapiCall(FALSE, {CRYPT_E_EXISTS}, "F"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  SetLastError(CRYPT_E_NOT_FOUND);
  try {
    checkCapiCall(FALSE, {CRYPT_E_EXISTS}, "CertFindCertificateInStore");
    ADD_FAILURE() << "nothing thrown";
  } catch (const CapiException& e) {
    EXPECT_STREQ(e.what(), "Cannot find object or property. (CertFindCertificateInStore)");
  }
}

TEST(CapiErrorCheckTest, KeyStorageStatusesAreCheckedLikeLastErrors) {
  EXPECT_NO_THROW(checkCapiStatus(0, "NCryptDecrypt"));
  try {
    checkCapiStatus(static_cast<SECURITY_STATUS>(NTE_BAD_DATA), "NCryptDecrypt");
    ADD_FAILURE() << "nothing thrown";
  } catch (const CapiException& e) {
    EXPECT_STREQ(e.what(), "Bad Data. (NCryptDecrypt)");
  }
  try {
    // The status type is signed and this value becomes negative, yet the text must show the same
    // eight hex digits.
    checkCapiStatus(static_cast<SECURITY_STATUS>(0xC0DE0001), "NCryptSignHash");
    ADD_FAILURE() << "nothing thrown";
  } catch (const CapiException& e) {
    EXPECT_STREQ(e.what(), "Unknown error 0xC0DE0001 (NCryptSignHash)");
  }
}

}  // namespace
