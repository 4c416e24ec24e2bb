/*
 * Sets up the isolated home folder the keystore tests run in and drives openssl, keytool and a
 * second process against it. The constructor redirects the environment before a test body runs,
 * and the peer gets the same folders. The decrypt and encrypt helpers take key and IV from the
 * live storage, so a keystore file can leave as plain JKS, be listed by keytool and go back in.
 * Commands sent through runOk fail the test on a nonzero status but still return their output.
 */
#include "RepoTestSupport.h"

#include "platform/CertStoreOwners.h"
#include "signer/PasswordText.h"
#include "signer/StoreMask.h"

#include <sys/stat.h>

#include <fstream>

namespace repo_test {

using quori::signer::ext::hexEncodeBytes;

std::wstring wide(const std::string& utf8) { return quori::signer::widenPassword(utf8); }

Certificate pkiCertificate(const std::string& name) {
  return Certificate(quori::test::readFile(quori::test::pki::pem(name)));
}

ArchiveRepository openPkcs12(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so can't be used
  // in a function that returns one.
  EXPECT_TRUE(input.is_open()) << path;
  ArchiveRepository archive(input, L"");
  archive.login(wide(quori::test::pki::kPassword));
  return archive;
}

ArchiveRepository keyWithCertificate(const std::string& keyFile,
                                     const std::string& certificateFile) {
  ArchiveRepository archive =
      ArchiveRepository::fromKeyText(L"", "", quori::test::readFile(keyFile), L"");
  // The key is already in the archive, so the certificate has to match it. A refused certificate
  // fails the test, yet the archive is still returned.
  EXPECT_TRUE(archive.installCertificate(Certificate(quori::test::readFile(certificateFile))));
  return archive;
}

std::vector<std::string> visited(quori::signer::Repository& repository, unsigned mask) {
  std::vector<std::string> fingerprints;
  repository.forEachCertificate(
      mask, [&](const Certificate& c) { fingerprints.push_back(c.getFingerprint()); });
  return fingerprints;
}

int run(const std::string& commandLine, std::string* output) {
  // The export ends with a semicolon, so it holds for every command of a pipeline or list, not
  // just the first.
  return quori::test::shell("export LC_ALL=C.UTF-8; " + commandLine, output);
}

std::string runOk(const std::string& commandLine) {
  std::string output;
  const int status = run(commandLine, &output);
  EXPECT_EQ(status, 0) << commandLine << "\n" << output;
  return output;
}

RepoTest::RepoTest() {
  // mkdir makes one level only, so the temporary folder must already exist; .config is not created
  // here. As dir_ is declared before env_, the folder is removed only after env_ has been
  // destroyed.
  mkdir(home().c_str(), 0700);
  env_.set("HOME", home());
  env_.set("XDG_CONFIG_HOME", home() + "/.config");
}

quori::signer::ext::KeystoreStorage& RepoTest::storage() const {
  return quori::signer::ext::KeystoreStorage::instance();
}

void RepoTest::trustTestPki() const {
  const std::pair<const char16_t*, const char*> placements[] = {
      {u"CA", "issuing"}, {u"CA", "intermediate"}, {u"ROOT", "root"}};
  // CERT_STORE_ADD_NEW refuses a certificate that is already present, so a second call in the same
  // home fails. The ASSERTs leave only this method; the calling test goes on.
  for (const auto& [store, name] : placements) {
    const platform::CertStoreOwner handle(CertOpenSystemStoreW(0, store));
    ASSERT_NE(handle, nullptr);
    const std::string der = quori::test::readFile(quori::test::pki::der(name));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(
        handle.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr))
        << name;
  }
}

std::string RepoTest::decryptedKeystore(const std::string& name) const {
  const std::string plain = file(name);
  // With -K and -iv openssl uses the bytes as given, with no key derivation or salt header, so the
  // file must be bare CBC ciphertext.
  runOk("openssl enc -d -aes-128-cbc -K " + hexEncodeBytes(storage().keystoreKey()) + " -iv " +
        hexEncodeBytes(quori::signer::ext::keystoreIv()) + " -in " + shellWord(keystorePath()) +
        " -out " + shellWord(plain));
  return plain;
}

void RepoTest::encryptIntoKeystore(const std::string& plainFile) const {
  // Overwrites the file at the path the storage itself reports, so the repository reads this
  // content the next time it opens the file.
  runOk("openssl enc -aes-128-cbc -K " + hexEncodeBytes(storage().keystoreKey()) + " -iv " +
        hexEncodeBytes(quori::signer::ext::keystoreIv()) + " -in " + shellWord(plainFile) +
        " -out " + shellWord(storage().keystoreFilePath()));
}

std::string RepoTest::keytoolList(const std::string& plainFile) const {
  return runOk("keytool -list -v -keystore " + shellWord(plainFile) +
               " -storetype JKS -storepass " + shellWord(storage().keystorePassword()));
}

std::string RepoTest::issueCertificate(const std::string& publicKeyFile,
                                       const std::string& commonName) const {
  const std::string out = file(commonName + ".pem");
  // With -force_pubkey the certificate is made from the public key alone, so a pending private key
  // never has to leave the keystore. The common name is also the file name: a repeated name
  // replaces the earlier certificate, and a slash would break the path.
  runOk("openssl x509 -new -subj " + shellWord("/CN=" + commonName) + " -force_pubkey " +
        shellWord(publicKeyFile) + " -CA " + shellWord(quori::test::pki::pem("issuing")) +
        " -CAkey " + shellWord(quori::test::pki::keyPem("issuing")) + " -days 30 -out " +
        shellWord(out));
  return out;
}

quori::test::RunResult RepoTest::peer(const std::vector<std::string>& args) const {
  quori::test::RunOptions options;
  options.env["HOME"] = home();
  options.env["XDG_CONFIG_HOME"] = home() + "/.config";
  options.env["LC_ALL"] = "C.UTF-8";
  // Longer than the 60 seconds a peer waits at its barrier, so a stuck peer can report its own
  // timeout before it is stopped here.
  options.timeout = std::chrono::seconds(120);
  std::vector<std::string> argv{QUORI_REPO_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  return quori::test::runProgram(QUORI_REPO_PEER, argv, options);
}

std::vector<std::string> RepoTest::pendingFiles() const {
  return quori::test::folderEntries(pendingFolder());
}

void RepoTest::expectSignatureVerifies(const std::string& certificateFile, const Bytes& data,
                                       const Bytes& signature) const {
  quori::test::expectOpensslVerifies("-certin -inkey " + shellWord(certificateFile), "SHA256",
                                     std::string(data.begin(), data.end()),
                                     std::string(signature.begin(), signature.end()));
}

}  // namespace repo_test
