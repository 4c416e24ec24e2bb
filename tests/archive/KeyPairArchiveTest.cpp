// Software keys in the archive repository: the empty software repository,
// key generation of exactly the requested size, key pairs through PEM files
// and key texts, certificates joined to their key, and the whole software
// path from a new key to a PKCS#12 file that openssl opens.
#include "ArchiveTestSupport.h"

#include "OpenSslPtr.h"
#include "signer/ArchivePrivateKeyRef.h"
#include "signer/ArchiveRepository.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/PasswordText.h"
#include "signer/SerializationException.h"
#include "signer/StoreMask.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace archive_test;
using quori::signer::ArchiveRepository;
using quori::signer::GeneratedKeyPair;
using quori::signer::RsaPublicKeyParts;
using quori::signer::widenPassword;
using quori::test::readFile;
using quori::test::TempDir;
using quori::test::writeFile;
namespace pki = quori::test::pki;

template <typename Exception, typename Work>
std::string messageOf(Work work) {
  try {
    work();
  } catch (const Exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// Bits of a big-endian number.
int bitLength(const Bytes& number) {
  std::size_t first = 0;
  while (first < number.size() && number[first] == 0) ++first;
  if (first == number.size()) return 0;
  int bits = static_cast<int>(number.size() - first - 1) * 8;
  for (unsigned top = number[first]; top != 0; top >>= 1) ++bits;
  return bits;
}

// One key generated for the whole binary: generation is the slow part.
const ArchiveRepository& sharedKeyPair() {
  static ArchiveRepository archive = [] {
    ArchiveRepository generated(L"");
    generated.generateKeyPair(L"shared", 1024);
    return generated;
  }();
  return archive;
}

std::string pemOfKeyPair(const ArchiveRepository& archive, const std::wstring& password) {
  std::ostringstream output;
  archive.saveKeyPairPem(password, output);
  return output.str();
}

// --- The software repository -----------------------------------------------------

TEST(KeyPairArchiveTest, SoftwareRepositoryStartsEmpty) {
  ArchiveRepository software(L"");
  software.login(L"ignored");
  EXPECT_TRUE(visited(software, quori::signer::STORE_ALL).empty());
  EXPECT_EQ(messageOf<quori::signer::CertificateNotFoundException>(
                [&] { software.find([](const Certificate&) { return true; }); }),
            "Certificate not found: ");
  EXPECT_EQ(software.getKeyContainerName(), L"");

  using quori::signer::BaseException;
  EXPECT_EQ(messageOf<BaseException>([&] { software.getPublicKeyParts(); }),
            "Cannot extract public key. It lacks a public key.");
  EXPECT_EQ(messageOf<BaseException>([&] { software.getCertificate(); }),
            "Cannot extract certificate. It lacks certificate.");
  EXPECT_EQ(messageOf<BaseException>([&] { software.getPrivateKeyDer(); }),
            "There isn't any private key");
  std::ostringstream output;
  EXPECT_EQ(messageOf<quori::signer::SerializationException>(
                [&] { software.saveKeyPairPem(L"x", output); }),
            "Error while serializing: Cannot save. It lacks public and private key.");
  EXPECT_EQ(messageOf<quori::signer::CertificateAdditionException>(
                [&] { software.installCertificate(pkiCertificate("root")); }),
            "Error at adding certificate: Cannot extract public key. It lacks a public key.");
  EXPECT_TRUE(output.str().empty());
}

// --- Generation --------------------------------------------------------------------

TEST(KeyPairArchiveTest, GeneratesKeysOfExactlyTheRequestedSize) {
  TempDir dir;
  for (const unsigned bits : {1024u, 1025u, 1536u, 2048u}) {
    ArchiveRepository software(L"");
    const GeneratedKeyPair pair = software.generateKeyPair(L"alias " + std::to_wstring(bits), bits);
    EXPECT_EQ(bitLength(pair.modulus), static_cast<int>(bits));
    EXPECT_EQ(pair.exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_TRUE(pair.keyId.empty());
    EXPECT_EQ(software.getPublicKeyParts(), static_cast<const RsaPublicKeyParts&>(pair));
    EXPECT_EQ(software.getKeyContainerName(), L"alias " + std::to_wstring(bits));

    // openssl reads the same size from the key.
    writeFile(dir.file("key.pem"), software.getPrivateKeyPem());
    EXPECT_NE(runOk("openssl pkey -in " + shellWord(dir.file("key.pem")) + " -noout -text")
                  .find("(" + std::to_string(bits) + " bit"),
              std::string::npos);

    // The handle signs at once, before any certificate exists.
    const Bytes digest(32, 0x11);
    const Bytes signature = software.signHash("SHA256", digest, pair.privateKey);
    EXPECT_TRUE(quori::signer::verifyRsaPkcs1Signature(pair, signature, "SHA256", digest)) << bits;
  }
}

TEST(KeyPairArchiveTest, RefusesSizesItCannotHonourAndKeepsItsKey) {
  ArchiveRepository software(L"");
  software.generateKeyPair(L"kept", 1024);
  const RsaPublicKeyParts before = software.getPublicKeyParts();
  for (const unsigned bits : {0u, 256u, 511u, 16385u, 4000000000u}) {
    const std::string message = messageOf<quori::signer::KeyPairGenerationException>(
        [&] { software.generateKeyPair(L"x", bits); });
    EXPECT_EQ(message.rfind("Error during key pair generation: ", 0), 0u)
        << bits << ": " << message;
    EXPECT_EQ(software.getPublicKeyParts(), before) << bits;
    EXPECT_EQ(software.getKeyContainerName(), L"kept") << bits;
  }
}

TEST(KeyPairArchiveTest, GeneratingReplacesAnOpenedPkcs12) {
  ArchiveRepository archive = openPkcs12(pki::pkcs12("person"), pkiPassword());
  archive.generateKeyPair(L"new", 1024);
  EXPECT_NE(archive.getPublicKeyParts(), pkiCertificate("person").getPublicKey());
  EXPECT_TRUE(visited(archive, quori::signer::STORE_ALL).empty());
  EXPECT_THROW(archive.getCertificate(), quori::signer::BaseException);
}

// --- Key pairs in PEM ------------------------------------------------------------

TEST(KeyPairArchiveTest, KeyPairPemRoundTripsAndOpensInOpenssl) {
  TempDir dir;
  const std::vector<std::string> passwords = {"quori-test", "s\xC3\xA9nha \xC3\xA7\xC3\xA3o",
                                              "with 'quotes' and $x", std::string(300, 'p')};
  for (const auto& password : passwords) {
    const std::string pem = pemOfKeyPair(sharedKeyPair(), widenPassword(password));
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_NE(pem.find("-----END PUBLIC KEY-----\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n"),
              std::string::npos);
    EXPECT_EQ(pem.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(pem.find("BEGIN RSA PRIVATE KEY"), std::string::npos);

    std::istringstream input(pem);
    ArchiveRepository loaded =
        ArchiveRepository::loadKeyPairPem(widenPassword(password), input, L"file");
    EXPECT_EQ(loaded.getPublicKeyParts(), sharedKeyPair().getPublicKeyParts());
    EXPECT_THROW(loaded.getCertificate(),
                 quori::signer::BaseException);  // a key pair without certificate

    // openssl opens the private key with the same password bytes.
    writeFile(dir.file("pair.pem"), pem);
    EXPECT_EQ(
        opensslPublicKeyOfPrivate(dir.file("pair.pem"), "-passin pass:" + shellWord(password)),
        publicKeyPem(sharedKeyPair().getPublicKeyParts()));

    std::istringstream again(pem);
    EXPECT_THROW(ArchiveRepository::loadKeyPairPem(widenPassword(password + "x"), again, L""),
                 quori::signer::SerializationException);
  }
}

TEST(KeyPairArchiveTest, KeyPairPemUsesTheFixedEncryption) {
  TempDir dir;
  const std::string pem = pemOfKeyPair(sharedKeyPair(), L"quori-test");
  writeFile(dir.file("key.pem"), pem.substr(pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----")));
  const std::string parsed = runOk("openssl asn1parse -in " + shellWord(dir.file("key.pem")));
  for (const std::string algorithm : {":PBES2", ":PBKDF2", ":aes-128-cbc"}) {
    EXPECT_NE(parsed.find(algorithm), std::string::npos) << algorithm << "\n" << parsed;
  }
  // PBKDF2 parameters: an 8-byte salt and 2048 iterations, then the cipher;
  // no pseudo-random function is named, so it is the default, HMAC-SHA1.
  EXPECT_TRUE(std::regex_search(
      parsed,
      std::regex(
          R"(OCTET STRING +\[HEX DUMP\]:[0-9A-F]{16}\n.*INTEGER +:0800\n.*SEQUENCE *\n.*:aes-128-cbc\n)")))
      << parsed;
  EXPECT_EQ(parsed.find("hmacWith"), std::string::npos) << parsed;
}

TEST(KeyPairArchiveTest, LoadKeyPairPemFindsTheBlocksAmidOtherText) {
  const std::string pem = pemOfKeyPair(sharedKeyPair(), L"pw");
  const auto privateStart = pem.find("-----BEGIN ENCRYPTED");
  const std::string publicBlock = pem.substr(0, privateStart);
  std::string privateBlock = pem.substr(privateStart);
  privateBlock.pop_back();  // no line feed after the end line

  std::string crlf;
  for (const char c : publicBlock) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::istringstream input("key pair of the request\n\n" + crlf + "between\n" + privateBlock);
  EXPECT_EQ(ArchiveRepository::loadKeyPairPem(L"pw", input, L"").getPublicKeyParts(),
            sharedKeyPair().getPublicKeyParts());

  for (const std::string& broken : {std::string(), publicBlock, privateBlock + "\n" + publicBlock,
                                    std::string("text only\n")}) {
    std::istringstream in(broken);
    EXPECT_THROW(ArchiveRepository::loadKeyPairPem(L"pw", in, L""),
                 quori::signer::SerializationException)
        << broken;
  }
}

TEST(KeyPairArchiveTest, EmptyPasswordKeyPairOpensAgain) {
  std::istringstream input(pemOfKeyPair(sharedKeyPair(), L""));
  EXPECT_EQ(ArchiveRepository::loadKeyPairPem(L"", input, L"").getPublicKeyParts(),
            sharedKeyPair().getPublicKeyParts());
}

// --- Key texts ---------------------------------------------------------------------

TEST(KeyPairArchiveTest, FromKeyTextReadsPemAndBase64Der) {
  const std::string publicPem = opensslPublicKeyOfCertificate(pki::pem("person"));
  const std::string publicDerBase64 =
      runOk("openssl x509 -in " + shellWord(pki::pem("person")) +
            " -noout -pubkey | openssl pkey -pubin -outform DER | openssl base64 -A");
  const std::string privateDerBase64 =
      runOk("openssl base64 -A -in " + shellWord(pki::keyDer("person")));
  struct Case {
    std::string name;
    std::string password;
    std::string publicText;
    std::string privateText;
  };
  const std::vector<Case> cases = {
      {"PKCS#8 PEM", "", "", readFile(pki::keyPem("person"))},
      {"encrypted PKCS#8 PEM", pki::kPassword, publicPem, readFile(pki::encryptedKeyPem("person"))},
      {"legacy encrypted PEM", pki::kPassword, "", readFile(pki::legacyEncryptedKeyPem("person"))},
      {"Base64 DER", "", publicDerBase64, privateDerBase64},
      {"traditional PEM", "", publicDerBase64,
       ArchiveRepository::fromKeyText(L"", "", readFile(pki::keyPem("person")), L"")
           .getPrivateKeyPem()},
  };
  for (const auto& c : cases) {
    try {
      const ArchiveRepository archive = ArchiveRepository::fromKeyText(
          widenPassword(c.password), c.publicText, c.privateText, L"text");
      EXPECT_EQ(archive.getPublicKeyParts(), pkiCertificate("person").getPublicKey()) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
}

TEST(KeyPairArchiveTest, FromKeyTextFailuresAreSerializationErrors) {
  struct Case {
    std::string name;
    std::string password;
    std::string publicText;
    std::string privateText;
  };
  const std::string privatePem = readFile(pki::keyPem("person"));
  const std::vector<Case> cases = {
      {"wrong password", "wrong", "", readFile(pki::encryptedKeyPem("person"))},
      {"no password", "", "", readFile(pki::encryptedKeyPem("person"))},
      {"empty private key", "", "", ""},
      {"Base64 with foreign characters", "", "", "MIIE@@@"},
      {"Base64 of no key", "", "", "AAECAwQF"},
      {"broken public key PEM", "", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       privatePem},
      {"public key Base64 of no key", "", "AAECAwQF", privatePem},
      {"a certificate as private key", "", "", readFile(pki::pem("person"))},
  };
  for (const auto& c : cases) {
    const std::string message = messageOf<quori::signer::SerializationException>([&] {
      ArchiveRepository::fromKeyText(widenPassword(c.password), c.publicText, c.privateText, L"");
    });
    EXPECT_EQ(message.rfind("Error while serializing: ", 0), 0u) << c.name << ": " << message;
  }
}

TEST(KeyPairArchiveTest, PrivateKeyPemAndDerAreTheTraditionalForms) {
  TempDir dir;
  const ArchiveRepository archive =
      ArchiveRepository::fromKeyText(L"", "", readFile(pki::keyPem("person")), L"");
  const std::string pem = archive.getPrivateKeyPem();
  EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << pem;
  writeFile(dir.file("key.pem"), pem);
  EXPECT_EQ(opensslPublicKeyOfPrivate(dir.file("key.pem"), ""),
            opensslPublicKeyOfCertificate(pki::pem("person")));

  runOk("openssl rsa -in " + shellWord(pki::keyPem("person")) + " -traditional -outform DER -out " +
        shellWord(dir.file("key.der")));
  EXPECT_EQ(toText(archive.getPrivateKeyDer()), readFile(dir.file("key.der")));
}

// --- Certificates joined to a key ----------------------------------------------------

TEST(KeyPairArchiveTest, InstallCertificateJoinsItsOwnAndCollectsCas) {
  ArchiveRepository archive =
      ArchiveRepository::fromKeyText(L"", "", readFile(pki::keyPem("person")), L"");
  struct Case {
    std::string certificate;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"company", false},           // an end entity of another key
      {"self-signed-ee", false},    // self-signed, but not a CA
      {"root", true},               // CAs join the list
      {"ec-ca", true},              // whatever their key type
      {"plain-self-signed", true},  // self-issued without CA marks counts as a CA
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive.installCertificate(pkiCertificate(c.certificate)), c.installed)
        << c.certificate;
    EXPECT_THROW(archive.getCertificate(), quori::signer::BaseException)
        << "no certificate of its own yet";
  }
  EXPECT_EQ(visited(archive, quori::signer::STORE_PERSONAL), std::vector<std::string>{});
  EXPECT_EQ(visited(archive, quori::signer::STORE_ROOT).size(),
            2u);  // root and the plain self-signed one
  const auto cas = visited(archive, quori::signer::STORE_CA_CERTIFICATES);
  EXPECT_NE(std::find(cas.begin(), cas.end(), pkiCertificate("ec-ca").getFingerprint()), cas.end());

  const Certificate person = pkiCertificate("person");
  EXPECT_TRUE(archive.installCertificate(person));
  EXPECT_EQ(archive.getCertificate(), person);
  EXPECT_EQ(visited(archive, quori::signer::STORE_PERSONAL),
            std::vector<std::string>{person.getFingerprint()});
  EXPECT_NE(archive.getPrivateKey(person), nullptr);
}

TEST(KeyPairArchiveTest, KeyConstructorWrapsAGivenKey) {
  const std::string pem = readFile(pki::keyPem("person"));
  quori::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::shared_ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                EVP_PKEY_free);
  ASSERT_TRUE(key);

  ArchiveRepository archive(key, L"container", L"source");
  EXPECT_EQ(archive.getKeyContainerName(), L"container");
  EXPECT_EQ(archive.getPublicKeyParts(), pkiCertificate("person").getPublicKey());
  EXPECT_TRUE(archive.installCertificate(pkiCertificate("person")));

  // Its handle works in any archive, as the keystore's temporary archives use it.
  const auto handle = std::make_shared<quori::signer::ArchivePrivateKeyRef>(key);
  const Bytes digest(20, 3);
  EXPECT_TRUE(quori::signer::verifyRsaPkcs1Signature(
      pkiCertificate("person").getPublicKey(),
      ArchiveRepository(L"").signHash("SHA1", digest, handle), "SHA1", digest));

  EXPECT_THROW(ArchiveRepository(nullptr, L"", L""), std::invalid_argument);
}

// --- From a new key to a PKCS#12 file ---------------------------------------------------

TEST(KeyPairArchiveTest, SoftwareKeyBecomesAPkcs12WithItsCertificate) {
  TempDir dir;
  // A request action: a new key, saved as a key-pair file.
  ArchiveRepository software(L"");
  software.generateKeyPair(L"pedido", 1024);
  {
    std::ofstream file(dir.file("pedido.pfxk"), std::ios::binary);
    software.saveKeyPairPem(L"senha do par", file);
  }
  // The CA issues a certificate for that key (here: openssl, self-signed).
  writeFile(dir.file("key.pem"), software.getPrivateKeyPem());
  runOk("openssl req -x509 -new -utf8 -key " + shellWord(dir.file("key.pem")) +
        " -subj '/O=Teste/CN=Jos\xC3\xA9 \xC3\x87\xC3\xA3o' -days 30 -out " +
        shellWord(dir.file("cert.pem")));
  const Certificate issued(readFile(dir.file("cert.pem")));

  // The installation: the key pair read back, joined to its certificate, written as PKCS#12.
  std::ifstream file(dir.file("pedido.pfxk"), std::ios::binary);
  ArchiveRepository pair = ArchiveRepository::loadKeyPairPem(L"senha do par", file, L"");
  ASSERT_TRUE(pair.installCertificate(issued));
  {
    std::ofstream out(dir.file("pedido_out.pfx"), std::ios::binary);
    pair.savePkcs12(L"senha final", out);
  }
  const std::string bags =
      runOk("openssl pkcs12 -legacy -nodes -in " + shellWord(dir.file("pedido_out.pfx")) +
            " -passin pass:'senha final'");
  // The friendly name is a BMPString of the common name's characters; openssl
  // prints each character below U+0100 as one byte.
  EXPECT_NE(bags.find("friendlyName: Jos\xE9 \xC7\xE3o\n"), std::string::npos) << bags;
  EXPECT_NE(bags.find(issued.toPem()), std::string::npos);
  writeFile(dir.file("back.pem"), bags);
  EXPECT_EQ(opensslPublicKeyOfPrivate(dir.file("back.pem"), ""),
            publicKeyPem(software.getPublicKeyParts()));
}

// --- Passwords -----------------------------------------------------------------------

TEST(KeyPairArchiveTest, PasswordsKeepTheBytesTyped) {
  using quori::signer::narrowPassword;
  for (const std::string& typed : {std::string("quori-test"), std::string("s\xC3\xA9nha"),
                                   std::string("\xFF\x01 x", 4), std::string()}) {
    EXPECT_EQ(narrowPassword(widenPassword(typed)), typed);
  }
  EXPECT_EQ(widenPassword("\xC3\xA9"), std::wstring(L"\u00C3\u00A9"));
  // Code points beyond one byte cannot come from widening: they are written as UTF-8.
  EXPECT_EQ(narrowPassword(L"\u00E7\u00E3o\u20AC"), "\xC3\xA7\xC3\xA3o\xE2\x82\xAC");
}

}  // namespace
