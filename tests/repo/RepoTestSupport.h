// Helpers of the keystore repository tests: a home folder of its own for
// every test, the test PKI's files as archives and certificates, the
// certificate stores the entries' chains are built from, and openssl,
// keytool and a second host process as oracles.
#pragma once

#include "keystore/KeystoreStorage.h"
#include "signer/ArchiveRepository.h"
#include "signer/Bytes.h"
#include "signer/Certificate.h"
#include "signer/Repository.h"

#include "support/ScopedEnvironment.h"
#include "support/ShellOracle.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace repo_test {

using quori::signer::ArchiveRepository;
using quori::signer::Bytes;
using quori::signer::Certificate;

// The password as a command hands it to a backend: the UTF-8 bytes widened.
std::wstring wide(const std::string& utf8);

Certificate pkiCertificate(const std::string& name);
// A PKCS#12 file of the test PKI, opened with its password.
ArchiveRepository openPkcs12(const std::string& path);
// A key (PEM file) joined with its certificate (PEM file).
ArchiveRepository keyWithCertificate(const std::string& keyFile,
                                     const std::string& certificateFile);

// Fingerprints of the certificates an enumeration with the mask visits, in order.
std::vector<std::string> visited(quori::signer::Repository& repository, unsigned mask);

using quori::test::shellWord;

// Runs a command line under LC_ALL=C.UTF-8 (keytool's non-ASCII passwords);
// fails the test with its output unless it ends with status 0.
std::string runOk(const std::string& commandLine);
int run(const std::string& commandLine, std::string* output = nullptr);

// Every test runs with HOME and XDG_CONFIG_HOME in a folder of its own.
class RepoTest : public ::testing::Test {
 protected:
  RepoTest();

  std::string home() const { return dir_.path() + "/home"; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string keystorePath() const { return home() + "/.Quorivane/repo.jks"; }
  std::string pendingFolder() const { return home() + "/.Quorivane/pending"; }
  // The storage of this test's home (the one the repository uses).
  quori::signer::ext::KeystoreStorage& storage() const;

  // Puts the test PKI's CAs in the user's certificate stores: issuing and
  // intermediate in "CA", root in "ROOT".
  void trustTestPki() const;

  // The keystore file decrypted with openssl into a plain Java KeyStore file.
  std::string decryptedKeystore(const std::string& name) const;
  // A plain Java KeyStore file encrypted with openssl into the keystore file.
  void encryptIntoKeystore(const std::string& plainFile) const;
  // keytool -list -v of a plain keystore file under the keystore password.
  std::string keytoolList(const std::string& plainFile) const;

  // Writes a certificate for the public key (PEM file) issued by the test
  // PKI's issuing CA; answers its path.
  std::string issueCertificate(const std::string& publicKeyFile,
                               const std::string& commonName) const;

  // Runs the peer program (another host on the same home).
  quori::test::RunResult peer(const std::vector<std::string>& args) const;

  std::vector<std::string> pendingFiles() const;

  // openssl checks a SHA-256 PKCS#1 signature of data with the certificate's key.
  void expectSignatureVerifies(const std::string& certificateFile, const Bytes& data,
                               const Bytes& signature) const;

 private:
  quori::test::TempDir dir_;
  quori::test::ScopedEnvironment env_;
};

}  // namespace repo_test
