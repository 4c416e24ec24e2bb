// encryptCmsForCertificate: openssl opens what it writes with the recipient's
// key, byte for byte; refused ciphers and recipients write nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "signer/Certificate.h"
#include "signer/CryptoProcessEncryption.h"
#include "signer/EncryptionException.h"
#include "support/ShellOracle.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

namespace {

using quori::signer::Certificate;
using quori::test::shellWord;
using quori::test::TempDir;
namespace pki = quori::test::pki;

Certificate pkiCertificate(const std::string& name) {
  return Certificate(quori::test::readFile(pki::pem(name)));
}

TEST(Envelope, OpensToTheSameBytesWithTheRecipientsKey) {
  std::string content;
  // Three rounds of 256 values plus the four line-end bytes make 772 bytes. That is no multiple of
  // 8 or 16, so the last block is partly filled for each cipher below. Each byte value occurs, NUL
  // included, and the mixed line ends would show up any text-mode conversion.
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) content.push_back(static_cast<char>(b));
  }
  content += "\r\n\n\r";
  // AES256 is OpenSSL's alias for aes-256-cbc, so the list covers short aliases as well as full
  // names.
  for (const char* cipher : {"aes-128-cbc", "aes-192-cbc", "AES256", "des-ede3-cbc"}) {
    SCOPED_TRACE(cipher);
    std::istringstream input(content);
    std::ostringstream output;
    quori::signer::encryptCmsForCertificate(pkiCertificate("person"), input, output, cipher);
    TempDir dir;
    quori::test::writeFile(dir.file("envelope.der"), output.str());
    // -binary stops openssl from translating line ends, which would spoil the comparison byte for
    // byte.
    quori::test::oracle("openssl cms -decrypt -binary -inform DER -in " +
                        shellWord(dir.file("envelope.der")) + " -inkey " +
                        shellWord(pki::keyPem("person")) + " -out " + shellWord(dir.file("out")));
    EXPECT_EQ(quori::test::readFile(dir.file("out")), content);
  }
}

TEST(Envelope, RefusedCiphersAndRecipientsWriteNothing) {
  struct Case {
    const char* recipient;
    const char* cipher;
    const char* error;
  };
  // Each row has a single cause of failure: the first four pair the recipient that works above
  // with a refused cipher, the last two pair a working cipher with a refused recipient.
  const Case cases[] = {
      {"person", "aes-128-gcm", "Error at encrypting: Algoritmo de cifragem desconhecida"},
      {"person", "aes-128-ecb", "Error at encrypting: Algoritmo de cifragem desconhecida"},
      {"person", "des-cbc", "Error at encrypting: Algoritmo de cifragem desconhecida"},
      {"person", "", "Error at encrypting: Algoritmo de cifragem desconhecida"},
      {"ec-ca", "aes-128-cbc",
       "Error at encrypting: Impossível adicionar a chave pública para encriptação"},
      // An RSA key of 1024 bits.
      {"self-signed-ee", "aes-128-cbc",
       "Error at encrypting: Impossível adicionar a chave pública para encriptação"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recipient) + " " + c.cipher);
    std::istringstream input("content");
    std::ostringstream output;
    // An exception of another type is not caught and fails the test. The output is checked after
    // the catch, so bytes written before the refusal would be noticed too.
    try {
      quori::signer::encryptCmsForCertificate(pkiCertificate(c.recipient), input, output, c.cipher);
      ADD_FAILURE() << "encrypted";
    } catch (const quori::signer::EncryptionException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(output.str(), "");
  }
}

}  // namespace
