// PKCS#12 files in the archive repository: the test PKI's files (current and
// legacy algorithms) open with their password and nothing else, their
// certificates enumerate by store mask, their keys sign what openssl verifies
// and decrypt what it encrypts, and the files the archive writes carry the
// fixed algorithms and open in openssl with the same key and certificates.
#include "ArchiveTestSupport.h"

#include "signer/ArchiveRepository.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/CryptoLibrary.h"
#include "signer/DecryptionException.h"
#include "signer/InitializationException.h"
#include "signer/PasswordText.h"
#include "signer/RepositoryAccessException.h"
#include "signer/SerializationException.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace archive_test;
using quori::signer::ArchiveRepository;
using quori::signer::Repository;
using quori::signer::widenPassword;
using quori::test::readFile;
using quori::test::TempDir;
using quori::test::writeFile;
namespace pki = quori::test::pki;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string fingerprintOf(const std::string& name) { return pkiCertificate(name).getFingerprint(); }

std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<std::string> fingerprintsOf(const std::vector<std::string>& names) {
  std::vector<std::string> fingerprints;
  for (const auto& name : names) fingerprints.push_back(fingerprintOf(name));
  return fingerprints;
}

// --- Opening -----------------------------------------------------------------

struct Pkcs12File {
  std::string holder;  // "person" or "company"
  bool legacy;
  std::string path() const { return legacy ? pki::legacyPkcs12(holder) : pki::pkcs12(holder); }
};

void PrintTo(const Pkcs12File& file, std::ostream* out) { *out << file.path(); }

class Pkcs12FileTest : public ::testing::TestWithParam<Pkcs12File> {};

INSTANTIATE_TEST_SUITE_P(TestPki, Pkcs12FileTest,
                         ::testing::Values(Pkcs12File{"person", false}, Pkcs12File{"person", true},
                                           Pkcs12File{"company", false},
                                           Pkcs12File{"company", true}),
                         [](const auto& info) {
                           return info.param.holder + (info.param.legacy ? "Legacy" : "Current");
                         });

TEST_P(Pkcs12FileTest, OpensWithItsPasswordAndHoldsKeyCertificateAndChain) {
  ArchiveRepository archive = openPkcs12(GetParam().path(), pkiPassword());
  const Certificate holder = pkiCertificate(GetParam().holder);

  EXPECT_EQ(archive.getCertificate(), holder);
  EXPECT_EQ(archive.getPublicKeyParts(), holder.getPublicKey());

  const std::vector<std::string> all = visited(archive, quori::signer::STORE_ALL);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], holder.getFingerprint());  // the archive's own certificate comes first
  EXPECT_EQ(sorted({all.begin() + 1, all.end()}),
            sorted(fingerprintsOf({"issuing", "intermediate", "root"})));

  EXPECT_EQ(archive.findByFingerprint(fingerprintOf("intermediate")),
            pkiCertificate("intermediate"));
  const Repository::Chain chain = archive.getChain(holder);
  EXPECT_EQ(chain.status, 0);
  ASSERT_EQ(chain.certificates.size(), 4u);
  EXPECT_EQ(chain.certificates[3], pkiCertificate("root"));

  // The key is the holder's: openssl verifies what it signs.
  const Bytes data = toBytes("conteúdo assinado");
  const Bytes signature = archive.sign(data, holder, "SHA256");
  EXPECT_TRUE(quori::signer::verifyRsaPkcs1Signature(
      holder.getPublicKey(), signature, "SHA256",
      quori::signer::computeDigest(data.data(), data.size(), "SHA256")));
}

TEST_P(Pkcs12FileTest, WrongPasswordIsRefusedAndTheFileStaysClosed) {
  std::ifstream input(GetParam().path(), std::ios::binary);
  ArchiveRepository archive(input, L"");
  for (const std::string wrong : {"quori-tesT", "", "quori-test "}) {
    try {
      archive.login(widenPassword(wrong));
      ADD_FAILURE() << "password '" << wrong << "' accepted";
    } catch (const quori::signer::RepositoryAccessException& e) {
      EXPECT_TRUE(startsWith(e.what(), "Error while doing login at repository: ")) << e.what();
      EXPECT_TRUE(endsWith(e.what(), " (PKCS12_parse)")) << e.what();
    }
    EXPECT_THROW(visited(archive, quori::signer::STORE_ALL),
                 quori::signer::CertificateSearchingException);
    EXPECT_THROW(archive.getCertificate(), quori::signer::BaseException);
  }
  // Still closed, so the right password opens it.
  archive.login(pkiPassword());
  EXPECT_EQ(archive.getCertificate(), pkiCertificate(GetParam().holder));
}

TEST(Pkcs12ArchiveTest, LoginOpensOnlyOnce) {
  ArchiveRepository archive = openPkcs12(pki::pkcs12("person"), pkiPassword());
  // Already open: a second login changes nothing, whatever its password.
  archive.login(L"anything");
  EXPECT_EQ(archive.getCertificate(), pkiCertificate("person"));

  ArchiveRepository empty(L"");
  empty.login(L"anything");
  EXPECT_TRUE(visited(empty, quori::signer::STORE_ALL).empty());
}

TEST(Pkcs12ArchiveTest, StreamWithoutPkcs12IsAnInitializationError) {
  const std::vector<std::string> contents = {"", "not a PKCS#12", readFile(pki::pem("person")),
                                             readFile(pki::der("person")),
                                             readFile(pki::keyDer("person"))};
  for (const auto& content : contents) {
    std::istringstream input(content);
    try {
      ArchiveRepository archive(input, L"");
      ADD_FAILURE() << "accepted " << content.size() << " bytes";
    } catch (const quori::signer::InitializationException& e) {
      EXPECT_TRUE(startsWith(e.what(), "Error during initialization: ")) << e.what();
      EXPECT_TRUE(endsWith(e.what(), " (d2i_PKCS12_bio)")) << e.what();
    }
  }
}

TEST(Pkcs12ArchiveTest, ClonesShareTheOpenedFile) {
  std::ifstream input(pki::pkcs12("person"), std::ios::binary);
  ArchiveRepository archive(input, L"");
  const std::unique_ptr<Repository> clone = archive.clone();
  clone->login(pkiPassword());
  EXPECT_EQ(archive.getCertificate(), pkiCertificate("person"));
}

// --- Enumeration ---------------------------------------------------------------

struct MaskCase {
  unsigned mask;
  std::vector<std::string> expected;  // the holder first when present, CAs in any order
};

TEST(Pkcs12ArchiveTest, StoreMaskSelectsCertificates) {
  ArchiveRepository archive = openPkcs12(pki::pkcs12("person"), pkiPassword());
  const std::vector<MaskCase> cases = {
      {0x01, {"person"}},
      {0x02, {}},  // other people's certificates: never the archive's own
      {0x0F, {"person"}},
      {0x10, {"issuing"}},
      {0x20, {"intermediate"}},
      {0x40, {"root"}},
      {0x80, {}},
      {0xF0, {"issuing", "intermediate", "root"}},
      {0xFF, {"person", "issuing", "intermediate", "root"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> got = visited(archive, c.mask);
    const std::vector<std::string> expected = fingerprintsOf(c.expected);
    ASSERT_EQ(got.size(), expected.size()) << "mask " << c.mask;
    if (!expected.empty() && c.expected[0] == "person") {
      EXPECT_EQ(got[0], expected[0]) << "mask " << c.mask;
    }
    EXPECT_EQ(sorted(got), sorted(expected)) << "mask " << c.mask;
  }
}

TEST(Pkcs12ArchiveTest, StopEndsTheEnumeration) {
  ArchiveRepository archive = openPkcs12(pki::pkcs12("person"), pkiPassword());
  int calls = 0;
  archive.enumerateCertificates(quori::signer::STORE_ALL, [&](const Certificate&) {
    ++calls;
    return Repository::Then::STOP;
  });
  EXPECT_EQ(calls, 1);

  calls = 0;
  archive.enumerateCertificates(quori::signer::STORE_CA_CERTIFICATES, [&](const Certificate&) {
    return ++calls == 2 ? Repository::Then::STOP : Repository::Then::CONTINUE;
  });
  EXPECT_EQ(calls, 2);
}

TEST(Pkcs12ArchiveTest, FileWithoutKeyOpensButHasNoKeyToUse) {
  TempDir dir;
  const std::string file = dir.file("certs-only.p12");
  runOk("openssl pkcs12 -export -nokeys -in " + shellWord(pki::caChain()) +
        " -passout pass:x -out " + shellWord(file));
  ArchiveRepository archive = openPkcs12(file, L"x");

  EXPECT_EQ(sorted(visited(archive, quori::signer::STORE_ALL)),
            sorted(fingerprintsOf({"issuing", "intermediate", "root"})));
  try {
    archive.getPrivateKey(pkiCertificate("root"));
    ADD_FAILURE() << "a key was handed out";
  } catch (const quori::signer::SignatureException& e) {
    EXPECT_STREQ(e.what(), "Error at signing: There isn't any private key");
  }
  EXPECT_THROW(archive.getPublicKeyParts(), quori::signer::BaseException);
  EXPECT_THROW(archive.getPrivateKeyDer(), quori::signer::BaseException);
  std::ostringstream out;
  EXPECT_THROW(archive.savePkcs12(L"x", out), quori::signer::SerializationException);
  EXPECT_THROW(archive.saveKeyPairPem(L"x", out), quori::signer::SerializationException);
  EXPECT_TRUE(out.str().empty());
}

// --- Keys ----------------------------------------------------------------------

class OpenedPersonTest : public ::testing::Test {
 protected:
  ArchiveRepository archive_ = openPkcs12(pki::legacyPkcs12("person"), pkiPassword());
  Certificate person_ = pkiCertificate("person");
  TempDir dir_;
  const std::string publicKey_ = pki::publicKeyPem("person");
};

TEST_F(OpenedPersonTest, SignaturesVerifyWithOpenssl) {
  const Bytes data = toBytes(std::string(1000, 'x') + "fim");
  writeFile(dir_.file("data"), toText(data));
  for (const std::string digest : {"SHA256", "sha1", "SHA384", "sha512"}) {
    std::string lower = digest;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);

    writeFile(dir_.file("sig"), toText(archive_.sign(data, person_, digest)));
    EXPECT_NE(
        runOk("openssl dgst -" + lower + " -verify " + shellWord(publicKey_) + " -signature " +
              shellWord(dir_.file("sig")) + " " + shellWord(dir_.file("data")))
            .find("Verified OK"),
        std::string::npos)
        << digest;

    const Bytes hash = quori::signer::computeDigest(data.data(), data.size(), digest);
    writeFile(dir_.file("hash"), toText(hash));
    writeFile(dir_.file("sig"), toText(archive_.signDigest(hash, person_, digest)));
    runOk("openssl pkeyutl -verify -pubin -inkey " + shellWord(publicKey_) + " -in " +
          shellWord(dir_.file("hash")) + " -sigfile " + shellWord(dir_.file("sig")) +
          " -pkeyopt digest:" + lower);
  }
}

TEST_F(OpenedPersonTest, DigestInfoCarriesNullParameters) {
  struct Case {
    std::string digest;
    std::string prefix;  // DigestInfo up to the digest (RFC 8017, 9.2 note 1)
  };
  const std::vector<Case> cases = {
      {"SHA256",
       std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                   19)},
      {"SHA1", std::string("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15)},
  };
  for (const auto& c : cases) {
    const Bytes hash = quori::signer::computeDigest(nullptr, 0, c.digest);
    writeFile(dir_.file("sig"), toText(archive_.signDigest(hash, person_, c.digest)));
    runOk("openssl pkeyutl -verifyrecover -pubin -inkey " + shellWord(publicKey_) + " -in " +
          shellWord(dir_.file("sig")) + " -pkeyopt rsa_padding_mode:pkcs1 -out " +
          shellWord(dir_.file("block")));
    EXPECT_EQ(readFile(dir_.file("block")), c.prefix + toText(hash)) << c.digest;
  }
}

TEST_F(OpenedPersonTest, EmptyDigestNameSignsTheBytesAsGiven) {
  const Bytes block = toBytes("36 bytes, as a TLS 1.0 handshake has");
  writeFile(dir_.file("sig"), toText(archive_.sign(block, person_, "")));
  runOk("openssl pkeyutl -verifyrecover -pubin -inkey " + shellWord(publicKey_) + " -in " +
        shellWord(dir_.file("sig")) + " -pkeyopt rsa_padding_mode:pkcs1 -out " +
        shellWord(dir_.file("block")));
  EXPECT_EQ(readFile(dir_.file("block")), toText(block));
}

TEST_F(OpenedPersonTest, SigningFailuresAreSignatureErrors) {
  const quori::signer::KeyRef key = archive_.getPrivateKey(person_);
  const Bytes sha256(32, 0x5a);
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;  // exact, or empty when only the class matters
  };
  struct ForeignKey : quori::signer::KeyObject {};
  const std::vector<Case> cases = {
      {"unknown digest", [&] { archive_.signHash("NO-SUCH-DIGEST", sha256, key); },
       "Error at signing: Hash algorithm not found"},
      {"digest of another length", [&] { archive_.signHash("SHA256", Bytes(20, 1), key); }, ""},
      {"block longer than the key allows", [&] { archive_.signHash("", Bytes(300, 1), key); }, ""},
      {"null key", [&] { archive_.signHash("SHA256", sha256, nullptr); }, ""},
      {"another backend's key",
       [&] { archive_.signHash("SHA256", sha256, std::make_shared<ForeignKey>()); }, ""},
      {"certificate of another key",
       [&] { archive_.sign(sha256, pkiCertificate("company"), "SHA256"); },
       "Error at signing: Certificate not match in this archive"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": signed";
    } catch (const quori::signer::SignatureException& e) {
      if (!c.message.empty()) {
        EXPECT_STREQ(e.what(), c.message.c_str()) << c.name;
      }
    }
  }
}

TEST_F(OpenedPersonTest, DecryptsWhatOpensslEncryptedForTheCertificate) {
  const std::string secret = "chave de sessão";
  writeFile(dir_.file("plain"), secret);
  runOk("openssl pkeyutl -encrypt -pubin -inkey " + shellWord(publicKey_) + " -in " +
        shellWord(dir_.file("plain")) + " -out " + shellWord(dir_.file("cipher")));
  EXPECT_EQ(toText(archive_.decrypt(toBytes(readFile(dir_.file("cipher"))), person_)), secret);

  EXPECT_THROW(archive_.decrypt(Bytes(256, 7), person_), quori::signer::DecryptionException);
  EXPECT_THROW(archive_.decrypt(Bytes(256, 7), pkiCertificate("company")),
               quori::signer::DecryptionException);
}

TEST(Pkcs12ArchiveTest, GetPrivateKeyTellsWhatIsMissing) {
  std::ifstream input(pki::pkcs12("person"), std::ios::binary);
  ArchiveRepository loaded(input, L"");
  ArchiveRepository keyPair =
      ArchiveRepository::fromKeyText(L"", "", readFile(pki::keyPem("person")), L"");
  ArchiveRepository empty(L"");
  struct Case {
    ArchiveRepository* archive;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{&loaded, "Not logged"},
                                         {&empty, "There isn't any private key"},
                                         {&keyPair, "Certificate not present"}}) {
    try {
      c.archive->getPrivateKey(pkiCertificate("person"));
      ADD_FAILURE() << c.message;
    } catch (const quori::signer::SignatureException& e) {
      EXPECT_EQ(std::string(e.what()), "Error at signing: " + c.message);
    }
  }
}

// --- Writing -----------------------------------------------------------------

TEST(Pkcs12ArchiveTest, WrittenFileHasTheFixedAlgorithmsAndOpensInOpenssl) {
  TempDir dir;
  const std::string file = dir.file("out.p12");
  const std::string password = "nova senha ção";
  ArchiveRepository archive = openPkcs12(pki::pkcs12("person"), pkiPassword());
  {
    std::ofstream output(file, std::ios::binary);
    archive.savePkcs12(widenPassword(password), output);
  }
  const std::string pass = "-passin pass:" + shellWord(password);

  const std::string info =
      runOk("openssl pkcs12 -legacy -info -noout -in " + shellWord(file) + " " + pass);
  EXPECT_NE(info.find("MAC: sha1, Iteration 1"), std::string::npos) << info;
  EXPECT_NE(info.find("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"),
            std::string::npos)
      << info;

  std::string output;
  EXPECT_NE(quori::test::shell("openssl pkcs12 -legacy -info -noout -in " + shellWord(file) +
                                   " -passin pass:wrong",
                               &output),
            0)
      << output;

  // The same key, certificate and CA certificates.
  runOk("openssl pkcs12 -legacy -in " + shellWord(file) + " " + pass + " -nocerts -nodes -out " +
        shellWord(dir.file("key.pem")));
  EXPECT_EQ(opensslPublicKeyOfPrivate(dir.file("key.pem"), ""),
            opensslPublicKeyOfCertificate(pki::pem("person")));
  runOk("openssl pkcs12 -legacy -in " + shellWord(file) + " " + pass +
        " -clcerts -nokeys | openssl x509 -outform DER -out " + shellWord(dir.file("cert.der")));
  EXPECT_EQ(readFile(dir.file("cert.der")), readFile(pki::der("person")));
  const std::string cas =
      runOk("openssl pkcs12 -legacy -in " + shellWord(file) + " " + pass + " -cacerts -nokeys");
  for (const std::string name : {"issuing", "intermediate", "root"}) {
    EXPECT_NE(cas.find(pkiCertificate(name).toPem()), std::string::npos) << name;
  }

  // Key and certificate bags carry the holder's name and the certificate's SHA-1.
  const std::string bags =
      runOk("openssl pkcs12 -legacy -in " + shellWord(file) + " " + pass + " -nodes -clcerts");
  std::string localKeyId = pkiCertificate("person").getFingerprint();
  std::transform(localKeyId.begin(), localKeyId.end(), localKeyId.begin(), ::toupper);
  for (const std::string& line :
       {std::string("friendlyName: FULANO DE TAL:12345678909"), "localKeyID: " + localKeyId}) {
    const auto first = bags.find(line);
    ASSERT_NE(first, std::string::npos) << line << "\n" << bags;
    EXPECT_NE(bags.find(line, first + 1), std::string::npos) << line << " only once";
  }

  // The archive stays usable and opens its own file.
  EXPECT_EQ(archive.getCertificate(), pkiCertificate("person"));
  ArchiveRepository reopened = openPkcs12(file, widenPassword(password));
  EXPECT_EQ(reopened.getPublicKeyParts(), archive.getPublicKeyParts());
  EXPECT_EQ(visited(reopened, quori::signer::STORE_ALL).size(), 4u);
}

TEST(Pkcs12ArchiveTest, SavingNeedsKeyAndCertificate) {
  std::ifstream input(pki::pkcs12("person"), std::ios::binary);
  ArchiveRepository loaded(input, L"");
  ArchiveRepository keyPair =
      ArchiveRepository::fromKeyText(L"", "", readFile(pki::keyPem("person")), L"");
  ArchiveRepository empty(L"");
  for (ArchiveRepository* archive : {&loaded, &keyPair, &empty}) {
    std::ostringstream output;
    try {
      archive->savePkcs12(L"x", output);
      ADD_FAILURE() << "saved";
    } catch (const quori::signer::SerializationException& e) {
      EXPECT_STREQ(
          e.what(),
          "Error while serializing: Cannot save. It lacks either certificate, private key or CA.");
    }
    EXPECT_TRUE(output.str().empty());
  }
}

TEST(Pkcs12ArchiveTest, AFailedWriteIsReported) {
  ArchiveRepository archive = openPkcs12(pki::pkcs12("person"), pkiPassword());
  std::ofstream unopened("/nonexistent-folder/out.p12", std::ios::binary);
  EXPECT_THROW(archive.savePkcs12(L"x", unopened), quori::signer::SerializationException);
  std::ofstream unopenedPem("/nonexistent-folder/out.pem", std::ios::binary);
  EXPECT_THROW(archive.saveKeyPairPem(L"x", unopenedPem), quori::signer::SerializationException);
}

}  // namespace
