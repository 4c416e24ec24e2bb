// Shared pieces of the certificate-store repository tests: a fixture whose
// HOME (and so every store and key container) is a fresh folder, seeding
// through quori-certstore, and openssl as the oracle for keys and signatures.
#pragma once

#include "signer/Bytes.h"
#include "signer/Certificate.h"
#include "signer/RsaPublicKeyParts.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace system_test {

using quori::signer::Bytes;
using quori::signer::Certificate;

// A certificate of the test PKI by name ("person", "root" ...).
Certificate pki(const std::string& name);
// The test PKI's certificate with that fingerprint, by name; "?" for others.
std::string pkiNameOf(const Certificate& certificate);
std::vector<std::string> pkiNamesOf(const std::vector<Certificate>& certificates);

Bytes toBytes(const std::string& text);
std::string toString(const Bytes& bytes);

class SystemStoreTest : public ::testing::Test {
 protected:
  SystemStoreTest();

  // quori-certstore with this test's HOME; the test fails when it does.
  std::string certstore(const std::vector<std::string>& args, const std::string& input = "");
  // Adds test PKI certificates (PEM files) to a store.
  void seed(const std::string& store, const std::vector<std::string>& names);
  // Imports a test PKI PKCS#12 ("person" or "company") into "MY".
  void importPkcs12(const std::string& name);
  // "STORE fingerprint" for each certificate the stores hold.
  std::set<std::string> storeContents();
  // The friendly name quori-certstore shows for the certificate in the store
  // ("" without one).
  std::string friendlyName(const std::string& store, const Certificate& certificate);
  bool listedWithKey(const std::string& store, const Certificate& certificate);

  std::string file(const std::string& name) const { return work_.file(name); }
  std::string writeWork(const std::string& name, const Bytes& bytes) const;

  // Whether `openssl pkeyutl -verify` accepts signature as PKCS#1 v1.5 over
  // the digest of data (digest "SHA256" ...; "" for data signed as given),
  // with the public key in a PEM file (publicKeyFile) or the certificate's.
  bool opensslVerifies(const std::string& publicKeyPem, const Bytes& data,
                       const std::string& digest, const Bytes& signature);
  bool opensslVerifies(const Certificate& signer, const Bytes& data, const std::string& digest,
                       const Bytes& signature);
  // A PEM public key file for the parts.
  std::string publicKeyFile(const quori::signer::RsaPublicKeyParts& parts, const std::string& name);

  quori::test::TempDir home_;
  quori::test::TempDir work_;
  quori::test::TempDir systemRoots_;
  quori::test::ScopedEnvironment environment_;
};

}  // namespace system_test
