// The factory's repository by kind: each kind name, exactly as written, gives
// its backend; a token kind needs its module; anything else is refused.
#include "host/QuoriSignerFactory.h"
#include "signer/ArchiveRepository.h"
#include "signer/HardwareRepository.h"
#include "signer/Repository.h"
#include "signer/StoreMask.h"
#include "signer/SystemRepository.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

using quori::signer::Repository;
using QuorivaneLibrary::QuoriSignerFactory;
using namespace quori::test;

namespace {

// The factory is gone when this returns, so the repository has to work without it. The bare
// pointer it hands out is owned by the caller.
std::unique_ptr<Repository> create(const std::string& kind, const std::string& module) {
  QuoriSignerFactory factory;
  return std::unique_ptr<Repository>(factory.createRepository(kind, module));
}

int countCertificates(Repository& repository) {
  int count = 0;
  // STORE_ALL keeps the mask from hiding certificates, so the count covers what the repository
  // enumerates.
  repository.forEachCertificate(quori::signer::STORE_ALL,
                                [&](const quori::signer::Certificate&) { ++count; });
  return count;
}

TEST(RepositoryByKindTest, SoftwareIsAnEmptyInMemoryRepository) {
  const auto repository = create("SOFTWARE", "/ignored");
  ASSERT_NE(dynamic_cast<quori::signer::ArchiveRepository*>(repository.get()), nullptr);
  EXPECT_EQ(countCertificates(*repository), 0);
}

TEST(RepositoryByKindTest, TokenKindsOpenTheModuleTheyAreGiven) {
  // The token must stay alive while the repositories below use it; with one certificate written,
  // each kind must count exactly 1.
  SoftHsmToken token;
  token.writeCertificate(pki::der("person"), "01", "person");
  for (const char* kind : {"PKCS11", "HARDWARE"}) {
    SCOPED_TRACE(kind);
    const auto repository = create(kind, SoftHsmToken::kModule);
    ASSERT_NE(dynamic_cast<quori::signer::HardwareRepository*>(repository.get()), nullptr);
    EXPECT_EQ(countCertificates(*repository), 1);
  }
  for (const char* kind : {"PKCS11", "HARDWARE"}) {
    SCOPED_TRACE(kind);
    try {
      create(kind, "");
      // Reached only if create() did not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid argument in PCKS11 provider");
    }
    // The backend's own failures pass unchanged.
    try {
      create(kind, "/nonexistent/module.so");
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      // std::invalid_argument is not a std::runtime_error, so this handler also tells a module
      // that cannot be loaded from a missing argument.
      EXPECT_STREQ(e.what(), "Module not loaded");
    }
  }
}

TEST(RepositoryByKindTest, TheStoresForCapiAndTheEmptyKind) {
  for (const char* kind : {"CAPI", ""}) {
    SCOPED_TRACE(kind);
    const auto repository = create(kind, "module is ignored");
    EXPECT_NE(dynamic_cast<quori::signer::SystemRepository*>(repository.get()), nullptr);
  }
}

TEST(RepositoryByKindTest, AnyOtherKindIsRefusedWithoutMessageOfItsOwn) {
  // Other case, a space before or after and similar names are all refused: the kind is neither
  // trimmed nor folded.
  for (const char* kind :
       {"pkcs11", "software", "capi", "Hardware", "PKCS#11", " CAPI", "CAPI ", "WINDOWS"}) {
    SCOPED_TRACE(kind);
    try {
      // The module is a usable one, so the refusal can only come from the kind.
      create(kind, SoftHsmToken::kModule);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      // A derived exception would also land in this handler, so the exact type is compared.
      EXPECT_TRUE(typeid(e) == typeid(std::exception)) << typeid(e).name();
    }
  }
}

}  // namespace
