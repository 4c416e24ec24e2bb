#include "ArchiveTestSupport.h"

#include "OpenSslPtr.h"
#include "signer/PasswordText.h"
#include "signer/RsaPublicKeyParts.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <fstream>

namespace archive_test {

using quori::signer::ArchiveRepository;
using quori::signer::Repository;

const std::wstring& pkiPassword() {
  static const std::wstring password = quori::signer::widenPassword(quori::test::pki::kPassword);
  return password;
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Certificate pkiCertificate(const std::string& name) {
  return Certificate(quori::test::readFile(quori::test::pki::pem(name)));
}

ArchiveRepository openPkcs12(const std::string& path, const std::wstring& password) {
  std::ifstream input(path, std::ios::binary);
  EXPECT_TRUE(input.is_open()) << path;
  ArchiveRepository archive(input, L"");
  archive.login(password);
  return archive;
}

std::vector<std::string> visited(Repository& repository, unsigned mask) {
  std::vector<std::string> fingerprints;
  repository.forEachCertificate(
      mask, [&](const Certificate& c) { fingerprints.push_back(c.getFingerprint()); });
  return fingerprints;
}

std::string runOk(const std::string& commandLine) {
  std::string output;
  const int status = quori::test::shell(commandLine, &output);
  EXPECT_EQ(status, 0) << commandLine << "\n" << output;
  return output;
}

std::string opensslPublicKeyOfPrivate(const std::string& keyFile, const std::string& passArgument) {
  return runOk("openssl pkey -in " + shellWord(keyFile) + " " + passArgument + " -pubout");
}

std::string opensslPublicKeyOfCertificate(const std::string& certificateFile) {
  return runOk("openssl x509 -in " + shellWord(certificateFile) + " -noout -pubkey");
}

std::string publicKeyPem(const quori::signer::RsaPublicKeyParts& parts) {
  const quori::EvpPkeyPtr key = quori::signer::makeRsaPublicKey(parts);
  quori::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, data + length);
}

}  // namespace archive_test
