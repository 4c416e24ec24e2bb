/*
 * Fixes the message texts of the signer's exceptions and which handlers catch them. A table pairs
 * each class derived from BaseException with a function that throws it, and one loop checks that
 * what() is the class's prefix followed by the detail. Classes with equal texts must still be
 * distinct types. ArchiveException and CapiException follow another pattern, the error text with
 * the failed call in parentheses, and must not be caught as BaseException.
 */
#include "signer/ArchiveException.h"
#include "signer/BaseException.h"
#include "signer/CapiException.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateExtractionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/DecryptionException.h"
#include "signer/EncryptionException.h"
#include "signer/InitializationException.h"
#include "signer/KeyPairFileNotFoundException.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/MemoryDeviceFullException.h"
#include "signer/PasswordChangeException.h"
#include "signer/RepositoryAccessException.h"
#include "signer/SerializationException.h"
#include "signer/SignatureException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace quori::signer;

// One row of the table below. std::function hides the concrete exception type, so that a single
// loop can throw every class; name only labels failures.
struct PrefixCase {
  const char* name;
  std::function<void(const std::string&)> raise;
  std::string prefix;
};

// Returns a function that throws E itself, built from the text given at the call. The table can
// therefore fix the class first and the loop supply the detail later.
template <typename E>
std::function<void(const std::string&)> raiser() {
  return [](const std::string& text) { throw E(text); };
}

// The 15 classes and 3 details give 45 throws. A class that stopped deriving from BaseException
// would escape the handler and fail the test. A new class of this family needs its own row here,
// as nothing finds it by itself.
TEST(SignerExceptionsTest, EveryClassPutsItsContextBeforeTheDetail) {
  const PrefixCase cases[] = {
      {"BaseException", raiser<BaseException>(), ""},
      {"InitializationException", raiser<InitializationException>(),
       "Error during initialization: "},
      {"CertificateSearchingException", raiser<CertificateSearchingException>(),
       "Error while searching certificates at repository: "},
      {"KeyPairGenerationException", raiser<KeyPairGenerationException>(),
       "Error during key pair generation: "},
      {"MemoryDeviceFullException", raiser<MemoryDeviceFullException>(),
       "Error during key pair generation: "},
      {"SignatureException", raiser<SignatureException>(), "Error at signing: "},
      {"CertificateAdditionException", raiser<CertificateAdditionException>(),
       "Error at adding certificate: "},
      {"RepositoryAccessException", raiser<RepositoryAccessException>(),
       "Error while doing login at repository: "},
      {"SerializationException", raiser<SerializationException>(), "Error while serializing: "},
      {"DecryptionException", raiser<DecryptionException>(), "Error at decrypting: "},
      {"CertificateNotFoundException", raiser<CertificateNotFoundException>(),
       "Certificate not found: "},
      {"CertificateExtractionException", raiser<CertificateExtractionException>(),
       "Error while extracting certificate: "},
      {"EncryptionException", raiser<EncryptionException>(), "Error at encrypting: "},
      {"KeyPairFileNotFoundException", raiser<ext::KeyPairFileNotFoundException>(),
       "Key Pair file not found: "},
      {"PasswordChangeException", raiser<ext::PasswordChangeException>(),
       "Password change problem: "},
  };
  for (const auto& c : cases) {
    // With an empty detail the prefix stays whole, including its final colon and space: "Error at
    // signing: ". "x: y" shows that a colon inside the detail is left as it is.
    for (const std::string detail : {"", "Name Entry Not Found", "x: y"}) {
      try {
        c.raise(detail);
        ADD_FAILURE() << c.name << " did not throw";
      } catch (const BaseException& e) {  // every one of them is caught as BaseException
        EXPECT_EQ(std::string(e.what()), c.prefix + detail) << c.name;
      }
    }
  }
}

TEST(SignerExceptionsTest, ClassesWithTheSameTextAreStillToldApart) {
  const MemoryDeviceFullException full("no room");
  const KeyPairGenerationException generation("no room");
  EXPECT_STREQ(full.what(), generation.what());
  EXPECT_THROW(throw full, MemoryDeviceFullException);
  // Handlers are tried in order, so KeyPairGenerationException has to come first. If
  // MemoryDeviceFullException were derived from it, that handler would catch the object and the
  // test would fail; equal texts alone cannot show this.
  try {
    throw full;
  } catch (const KeyPairGenerationException&) {
    FAIL() << "caught by the wrong class";
  } catch (const MemoryDeviceFullException&) {
  }
  // A copy (as a handler rethrows it) keeps the message.
  const SignatureException original("detail");
  // Copying must take over the finished message; building it again from what() would put the
  // prefix there twice.
  const SignatureException copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_STREQ(copy.what(), "Error at signing: detail");
}

TEST(SignerExceptionsTest, ApiFailuresNameTheCallAndAreNoBaseExceptions) {
  // Without a call name the text stands alone, with no empty parentheses after it.
  EXPECT_STREQ(ArchiveException("Invalid password").what(), "Invalid password");
  EXPECT_STREQ(ArchiveException("Invalid password", "PKCS12_parse").what(),
               "Invalid password (PKCS12_parse)");
  EXPECT_STREQ(
      CapiException(L"Cannot find object or property.\r\n", "CertFindCertificateInStore").what(),
      "Cannot find object or property. (CertFindCertificateInStore)");
  // White space goes from both ends, here the spaces and tab in front and the line break behind,
  // while the space between the words and the full stop remain. In the case above, the line break
  // has to go before the call name is added.
  EXPECT_STREQ(CapiException(L"  \tAcesso negado.\r\n").what(), "Acesso negado.");
  // Non-ASCII system texts come out as UTF-8.
  EXPECT_STREQ(CapiException(L"Operação inválida", "NCryptOpenKey").what(),
               "Opera\xC3\xA7\xC3\xA3o inv\xC3\xA1lida (NCryptOpenKey)");

  // Tells whether raise ends in a BaseException. The result is false for any other std::exception
  // and also when nothing is thrown; an exception of a type outside std::exception would pass
  // through to the test.
  auto caughtAsBase = [](const std::function<void()>& raise) {
    try {
      raise();
    } catch (const BaseException&) {
      return true;
    } catch (const std::exception&) {
      return false;
    }
    return false;
  };
  EXPECT_FALSE(caughtAsBase([] { throw ArchiveException("x", "y"); }));
  EXPECT_FALSE(caughtAsBase([] { throw CapiException(L"x", "y"); }));
  EXPECT_TRUE(caughtAsBase([] { throw CertificateNotFoundException("x"); }));
}

}  // namespace
