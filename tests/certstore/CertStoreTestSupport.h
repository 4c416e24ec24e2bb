// Shared pieces of the store tests: the fixtures made by make-fixtures.sh,
// a test base that points HOME at a fresh folder, owners for store handles
// and contexts, and small readers of what the stand-in wrote.
#pragma once

#include "platform/CertStore.h"
#include "platform/CertStoreOwners.h"
#include "platform/CryptoKeys.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace certstore_test {

std::string fixture(const std::string& name);
std::string fixtureBytes(const std::string& name);
std::u16string wide(const std::string& utf8);

using StoreHandle = platform::CertStoreOwner;
using ContextHandle = platform::CertContextOwner;

StoreHandle openStore(const std::string& name);
// Adds DER to the store and returns the stored certificate (fails the test otherwise).
ContextHandle addCertificate(HCERTSTORE store, const std::string& der);
ContextHandle findBySha1(HCERTSTORE store, const std::string& der);
std::vector<std::string> thumbprintsIn(HCERTSTORE store);
std::string sha1Hex(const std::string& der);
std::optional<std::string> friendlyNameOf(PCCERT_CONTEXT context);
std::optional<std::string> keyContainerOf(PCCERT_CONTEXT context);
void setKeyProvider(PCCERT_CONTEXT context, const std::u16string& container, DWORD flags = 0);
void setFriendlyName(PCCERT_CONTEXT context, const std::u16string& name);

// Imports a fixture archive; fails the test when the import fails.
StoreHandle importPfx(const std::string& fixtureName, const std::u16string& password,
                      DWORD flags = CRYPT_EXPORTABLE);

// A shell command that must succeed; returns its output.
std::string mustRun(const std::string& commandLine);
unsigned modeOf(const std::string& path);
std::vector<std::string> filesUnder(const std::string& folder);

class CertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dataFolder() const { return home_.path() + "/.quori-signer"; }
  std::string file(const std::string& name) const { return work_.file(name); }
  // Runs quori-certstore with HOME at home_ (or at home when given).
  quori::test::RunResult runTool(const std::vector<std::string>& args,
                                 const std::string& input = "", const std::string& home = "") const;

  quori::test::TempDir home_;
  quori::test::TempDir work_;
};

}  // namespace certstore_test
