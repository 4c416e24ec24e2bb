// The keystore repository in one process: entries added from PKCS#12 files,
// listed with store masks, opened with their passwords and used to sign,
// given new passwords, exported, removed; pending key pairs installed; damaged
// keystores refused. openssl judges keys and signatures.
#include "RepoTestSupport.h"

#include "keystore/ClsJavaKeyStore.h"
#include "keystore/JksKeyProtector.h"
#include "keystore/KeystoreErrors.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/PasswordChangeException.h"
#include "signer/RepositoryAccessException.h"
#include "signer/SerializationException.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"
#include "support/JksBuilder.h"

#include <openssl/pem.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace repo_test;
using namespace quori::signer;
using quori::signer::ext::QuorivaneRepository;
using quori::test::fileExists;
using quori::test::fileMode;
using quori::test::readFile;
using quori::test::writeFile;
namespace pki = quori::test::pki;

namespace {

const Bytes kData = {'m', 'e', 'n', 's', 'a', 'g', 'e', 'm'};

// Runs work and answers the text of the exception of class E it throws
// ("" when it throws none).
template <typename E>
std::string thrown(const std::function<void()>& work) {
  try {
    work();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

void writePublicKey(const RsaPublicKeyParts& parts, const std::string& path) {
  const quori::EvpPkeyPtr key = makeRsaPublicKey(parts);
  quori::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  writeFile(path, std::string(data, static_cast<size_t>(length)));
}

class QuorivaneRepositoryTest : public RepoTest {
 protected:
  // Adds a PKCS#12 file of the test PKI under password (chain not required).
  static void add(QuorivaneRepository& repository, const std::string& name,
                  const std::string& password, bool requireCompleteChain = false) {
    repository.addPrivateKeyEntry(openPkcs12(pki::pkcs12(name)), wide(password),
                                  requireCompleteChain);
  }
};

}  // namespace

TEST_F(QuorivaneRepositoryTest, FirstUseStartsEmptyAndWritesNoKeystore) {
  QuorivaneRepository repository;
  const Certificate person = pkiCertificate("person");
  EXPECT_TRUE(visited(repository, STORE_ALL).empty());
  EXPECT_EQ(
      thrown<CertificateNotFoundException>([&] { repository.exportArchive(person, wide("x")); }),
      "Certificate not found: FULANO DE TAL:12345678909");
  // Certificates without a common name are named by their subject.
  EXPECT_EQ(thrown<CertificateNotFoundException>([&] {
              repository.exportArchive(pkiCertificate("no-cn"), wide("x"));
            }).rfind("Certificate not found: ", 0),
            0u);
  EXPECT_FALSE(repository.removeCertificate(person));
  EXPECT_EQ(thrown<SignatureException>([&] {
              repository.getPrivateKey(person);
            }).rfind("Error at signing: Key Pair file not found: ", 0),
            0u);
  EXPECT_THROW(repository.enumerateCertificates(STORE_ALL, {}), std::bad_function_call);
  EXPECT_FALSE(fileExists(keystorePath()));
  EXPECT_EQ(fileMode(home() + "/.Quorivane"), 0700u);
}

TEST_F(QuorivaneRepositoryTest, EntriesAreListedByTheirOwnCertificateWithStoreMasks) {
  trustTestPki();
  {
    QuorivaneRepository repository;
    add(repository, "person", "senha", true);
    repository.addPrivateKeyEntry(openPkcs12(pki::legacyPkcs12("company")), wide("senha"), true);
    repository.addPrivateKeyEntry(
        keyWithCertificate(pki::keyPem("fixture"), pki::pem("plain-self-signed")), wide("senha"),
        true);
  }
  QuorivaneRepository repository;
  const std::string person = pkiCertificate("person").getFingerprint();
  const std::string company = pkiCertificate("company").getFingerprint();
  const std::string plain = pkiCertificate("plain-self-signed").getFingerprint();
  struct Case {
    unsigned mask;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {STORE_PERSONAL, {person, company}},
      {STORE_ROOT, {plain}},
      // Self-issued without the self-signed mark (its key usage does not allow
      // certificate signing): a root, and a CA that may issue CA certificates.
      {STORE_ISSUING_CA | STORE_INTERMEDIATE_CA, {plain}},
      {STORE_CA_CERTIFICATES, {plain}},
      // The chains' CA certificates are never visited.
      {STORE_ALL, {person, company, plain}},
  };
  for (const Case& c : cases) EXPECT_EQ(visited(repository, c.mask), c.expected) << c.mask;

  int calls = 0;
  repository.enumerateCertificates(STORE_ALL, [&](const Certificate&) {
    ++calls;
    return Repository::Then::STOP;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(repository.findByFingerprint(company).getFingerprint(), company);
  EXPECT_THROW(repository.findByFingerprint(pkiCertificate("issuing").getFingerprint()),
               CertificateNotFoundException);
}

// The chain comes from the user's CA and ROOT stores, not from the PKCS#12's
// own CA certificates; a complete chain is demanded only when asked for.
TEST_F(QuorivaneRepositoryTest, CompleteChainComesFromTheCertificateStores) {
  {
    QuorivaneRepository repository;
    EXPECT_EQ(
        thrown<CertificateAdditionException>([&] { add(repository, "person", "senha", true); }),
        "Error at adding certificate: Impossível adicionar certificado no JKS");
    EXPECT_FALSE(fileExists(keystorePath()));
    add(repository, "person", "senha", false);
    trustTestPki();
    add(repository, "company", "senha", true);
  }
  const std::string listing = keytoolList(decryptedKeystore("plain.jks"));
  EXPECT_NE(listing.find("Certificate chain length: 1\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Certificate chain length: 4\n"), std::string::npos) << listing;
}

TEST_F(QuorivaneRepositoryTest, KeysOpenWithTheirPasswordAndSign) {
  const Certificate person = pkiCertificate("person");
  {
    QuorivaneRepository repository;
    add(repository, "person", "senha da pessoa");
    // A key just added signs in the same run without its password.
    expectSignatureVerifies(pki::pem("person"), kData, repository.sign(kData, person, "SHA256"));
  }
  QuorivaneRepository repository;
  EXPECT_THROW(repository.getPrivateKey(person), SignatureException);
  EXPECT_EQ(thrown<SerializationException>(
                [&] { repository.loginCertificate(person, wide("senha errada")); }),
            "Error while serializing: Erro pegando PrivateKey");
  EXPECT_THROW(repository.sign(kData, person, "SHA256"), SignatureException);

  repository.loginCertificate(person, wide("senha da pessoa"));
  expectSignatureVerifies(pki::pem("person"), kData, repository.sign(kData, person, "SHA256"));
  // A clone shares the opened key.
  const std::unique_ptr<Repository> clone = repository.clone();
  expectSignatureVerifies(pki::pem("person"), kData, clone->sign(kData, person, "SHA256"));

  // The opened key decrypts what openssl encrypted for the certificate.
  writeFile(file("secret.txt"), "segredo");
  runOk("openssl pkeyutl -encrypt -certin -inkey " + shellWord(pki::pem("person")) + " -in " +
        shellWord(file("secret.txt")) + " -out " + shellWord(file("secret.bin")));
  const std::string cipher = readFile(file("secret.bin"));
  const Bytes plain = repository.decrypt(Bytes(cipher.begin(), cipher.end()), person);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "segredo");
}

// A password is the bytes typed: blanks around it, tabs and non-ASCII
// characters are part of it, and only the exact text opens the key.
TEST_F(QuorivaneRepositoryTest, PasswordsAreUsedAsTypedNeverTrimmed) {
  struct Case {
    std::string password;
    std::string nearMiss;
  };
  const Case cases[] = {
      {"senha", "senha "},
      {"  senha com brancos  ", "senha com brancos"},
      {"\tsenha\n", "senha"},
      {"s\xC3\xA9nha \xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80", "senha cao"},
  };
  const Certificate company = pkiCertificate("company");
  for (const Case& c : cases) {
    {
      QuorivaneRepository repository;
      while (repository.removeCertificate(company)) {
      }
      add(repository, "company", c.password);
    }
    QuorivaneRepository repository;
    EXPECT_THROW(repository.loginCertificate(company, wide(c.nearMiss)), SerializationException)
        << c.password;
    EXPECT_NO_THROW(repository.loginCertificate(company, wide(c.password))) << c.password;
    EXPECT_NO_THROW(repository.getPrivateKey(company)) << c.password;
  }
  // A wide text holding the characters themselves opens the key as well:
  // both are the same UTF-16 password to the keystore.
  QuorivaneRepository repository;
  while (repository.removeCertificate(company)) {
  }
  add(repository, "company", "s\xC3\xA9nha");
  QuorivaneRepository reopened;
  EXPECT_NO_THROW(reopened.loginCertificate(company, L"s\u00e9nha"));
}

TEST_F(QuorivaneRepositoryTest, ChangePasswordReprotectsTheKey) {
  const Certificate person = pkiCertificate("person");
  {
    QuorivaneRepository repository;
    add(repository, "person", "senha antiga");
  }
  // Each step changes the password and opens the key again in a new run.
  const std::string steps[] = {"senha antiga", "  nova senha  ",
                               "nova s\xC3\xA9nha \xF0\x9F\x98\x80", "\tfinal\t"};
  for (size_t i = 1; i < std::size(steps); ++i) {
    {
      QuorivaneRepository repository;
      repository.changePassword(person, wide(steps[i - 1]), wide(steps[i]));
    }
    QuorivaneRepository repository;
    EXPECT_THROW(repository.loginCertificate(person, wide(steps[i - 1])), SerializationException)
        << i;
    repository.loginCertificate(person, wide(steps[i]));
    expectSignatureVerifies(pki::pem("person"), kData, repository.sign(kData, person, "SHA256"));
  }

  // Refused changes leave the file as it was.
  const std::string before = readFile(keystorePath());
  QuorivaneRepository repository;
  EXPECT_EQ(thrown<SerializationException>(
                [&] { repository.changePassword(person, wide("final"), wide("outra")); }),
            "Error while serializing: Erro pegando PrivateKey");
  const std::string blank = thrown<quori::signer::ext::PasswordChangeException>(
      [&] { repository.changePassword(person, wide("\tfinal\t"), wide("   ")); });
  EXPECT_EQ(blank.rfind("Password change problem: ", 0), 0u) << blank;
  EXPECT_NE(blank.find("Password cannot be the empty string."), std::string::npos) << blank;
  EXPECT_THROW(repository.changePassword(pkiCertificate("company"), wide("a"), wide("b")),
               CertificateNotFoundException);
  EXPECT_EQ(readFile(keystorePath()), before);
}

// Several certificates change together or not at all: one whose entry the old
// password does not open keeps every entry, in the file and in the
// repository, under its old password.
TEST_F(QuorivaneRepositoryTest, ChangePasswordOfSeveralIsWholeOrNothing) {
  const std::vector<Certificate> both = {pkiCertificate("person"), pkiCertificate("company")};
  {
    QuorivaneRepository repository;
    add(repository, "person", "senha um");
    add(repository, "company", "senha dois");
  }
  const std::string before = readFile(keystorePath());
  {
    QuorivaneRepository repository;
    EXPECT_THROW(repository.changePassword(both, wide("senha um"), wide("nova")),
                 SerializationException);
    EXPECT_EQ(readFile(keystorePath()), before);
    EXPECT_NO_THROW(repository.exportArchive(both[0], wide("senha um")));
    EXPECT_THROW(repository.exportArchive(both[0], wide("nova")), SerializationException);
    // The company's entry now under the person's password: both change.
    repository.changePassword(both[1], wide("senha dois"), wide("senha um"));
    repository.changePassword(both, wide("senha um"), wide("nova"));
  }
  QuorivaneRepository reopened;
  for (const Certificate& certificate : both) {
    EXPECT_THROW(reopened.exportArchive(certificate, wide("senha um")), SerializationException);
    EXPECT_NO_THROW(reopened.exportArchive(certificate, wide("nova")));
  }
}

TEST_F(QuorivaneRepositoryTest, ExportGivesTheEntrysKeyAndCertificateAsPkcs12) {
  const Certificate person = pkiCertificate("person");
  {
    QuorivaneRepository repository;
    add(repository, "person", "senha");
  }
  QuorivaneRepository repository;
  EXPECT_EQ(
      thrown<SerializationException>([&] { repository.exportArchive(person, wide("errada")); }),
      "Error while serializing: Erro pegando PrivateKey");
  ArchiveRepository exported = repository.exportArchive(person, wide("senha"));
  {
    std::ofstream out(file("export.pfx"), std::ios::binary);
    exported.savePkcs12(wide("exporta\xC3\xA7\xC3\xA3o"), out);
  }
  const std::string pkcs12 = "openssl pkcs12 -legacy -in " + shellWord(file("export.pfx")) +
                             " -passin " + shellWord("pass:exporta\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(runOk(pkcs12 + " -nocerts -nodes | openssl pkey"),
            runOk("openssl pkey -in " + shellWord(pki::keyPem("person"))));
  EXPECT_EQ(runOk(pkcs12 + " -nokeys -clcerts | openssl x509"),
            runOk("openssl x509 -in " + shellWord(pki::pem("person"))));
  // The entry's chain stays behind.
  EXPECT_EQ(runOk(pkcs12 + " -nokeys -cacerts").find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST_F(QuorivaneRepositoryTest, RemoveTakesTheFirstEntryOfTheCertificateOut) {
  const Certificate person = pkiCertificate("person");
  const Certificate company = pkiCertificate("company");
  {
    QuorivaneRepository repository;
    add(repository, "person", "primeira");
    add(repository, "company", "senha");
    add(repository, "person", "segunda");
  }
  {
    QuorivaneRepository repository;
    EXPECT_TRUE(repository.removeCertificate(person));
  }
  QuorivaneRepository repository;
  EXPECT_EQ(visited(repository, STORE_ALL),
            (std::vector<std::string>{company.getFingerprint(), person.getFingerprint()}));
  // What is left of the certificate is its second entry.
  EXPECT_THROW(repository.loginCertificate(person, wide("primeira")), SerializationException);
  EXPECT_NO_THROW(repository.loginCertificate(person, wide("segunda")));
  EXPECT_TRUE(repository.removeCertificate(person));
  const std::string before = readFile(keystorePath());
  EXPECT_FALSE(repository.removeCertificate(person));
  EXPECT_EQ(readFile(keystorePath()), before);
  QuorivaneRepository reopened;
  EXPECT_EQ(visited(reopened, STORE_ALL), std::vector<std::string>{company.getFingerprint()});
}

// Serial numbers are compared first, without leading zeros and letter case;
// certificates with equal serial numbers are told apart by fingerprint.
TEST_F(QuorivaneRepositoryTest, EntryMatchesItsCertificateBySerialThenFingerprint) {
  for (const std::string name : {"twin-a", "twin-b"}) {
    runOk("openssl req -x509 -key " + shellWord(pki::keyPem("fixture")) + " -subj /CN=" + name +
          " -set_serial 0x00ABCD -days 30 -out " + shellWord(file(name + ".pem")));
  }
  const auto entry = [](const std::string& pemFile) {
    CkCert cert;
    EXPECT_TRUE(cert.LoadFromBase64(readFile(pemFile).c_str()));
    return cert;
  };
  const auto certificate = [](const std::string& pemFile) {
    return Certificate(readFile(pemFile));
  };
  struct Case {
    std::string entry, certificate;
    bool matches;
  };
  const Case cases[] = {
      {pki::pem("person"), pki::pem("person"), true},  // serial 00 E1
      {pki::pem("company"), pki::pem("company"), true},
      {pki::pem("person"), pki::pem("company"), false},
      {file("twin-a.pem"), file("twin-a.pem"), true},
      {file("twin-a.pem"), file("twin-b.pem"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        QuorivaneRepository::entryMatchesCertificate(entry(c.entry), certificate(c.certificate)),
        c.matches)
        << c.entry << " / " << c.certificate;
  }
}

// Only a missing keystore is empty: one that cannot be read or opened is an
// error, and it stays as it was.
TEST_F(QuorivaneRepositoryTest, DamagedKeystoreIsAnErrorAndIsLeftAlone) {
  struct Case {
    std::string name;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"not a whole block", std::string(17, 'x'), "Could not decrypt content"},
      {"not a keystore", std::string(64, 'x'), "Invalid magic number."},
  };
  storage().keystoreKey();  // the secret exists before the keystore does
  for (const Case& c : cases) {
    writeFile(storage().keystoreFilePath(), c.content);
    std::string message;
    try {
      QuorivaneRepository repository;
      ADD_FAILURE() << c.name;
    } catch (const BaseException& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(readFile(keystorePath()), c.content) << c.name;
  }
  unlink(keystorePath().c_str());
  ASSERT_EQ(mkdir(keystorePath().c_str(), 0700), 0);
  EXPECT_THROW(QuorivaneRepository(), BaseException);
}

// An entry without a certificate chain has no certificate to show or match:
// it is passed over, and kept when the keystore is rewritten.
TEST_F(QuorivaneRepositoryTest, EntryWithoutAChainIsSkippedAndKept) {
  const auto protectedKey = [](const std::string& keyFile, const std::string& password) {
    const std::string pem = readFile(keyFile);
    quori::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    quori::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    OperationLog log;
    Bytes out;
    EXPECT_TRUE(toJksProtectedKey(key.get(), password, out, log)) << log.text();
    return out;
  };
  const std::string personDer = readFile(pki::der("person"));
  quori::test::JksBuilder file;
  file.header(2, 2);
  // No chain.
  file.u32(1).text("sem cadeia").u64(0).block(protectedKey(pki::keyPem("company"), "senha")).u32(0);
  // The person's entry.
  file.u32(1).text("pessoa").u64(0).block(protectedKey(pki::keyPem("person"), "senha")).u32(1);
  file.text("X.509").block(Bytes(personDer.begin(), personDer.end()));
  // The keyed digest closes the file.
  quori::signer::ext::encryptToFile(storage().keystoreKey(), storage().keystoreFilePath(),
                                    file.digested(storage().keystorePassword()));

  const Certificate person = pkiCertificate("person");
  {
    QuorivaneRepository repository;
    EXPECT_EQ(visited(repository, STORE_ALL), std::vector<std::string>{person.getFingerprint()});
    EXPECT_THROW(repository.exportArchive(pkiCertificate("company"), wide("senha")),
                 CertificateNotFoundException);
    repository.loginCertificate(person, wide("senha"));
    expectSignatureVerifies(pki::pem("person"), kData, repository.sign(kData, person, "SHA256"));
    EXPECT_TRUE(repository.removeCertificate(person));
  }
  ClsJavaKeyStore saved;
  ASSERT_TRUE(
      saved.LoadFile(storage().keystorePassword(),
                     quori::signer::ext::decryptFromFile(keystorePath(), storage().keystoreKey())))
      << saved.lastErrorText();
  ASSERT_EQ(saved.numPrivateKeys(), 1);
  EXPECT_EQ(saved.privateKeys()[0].alias, "sem cadeia");
  EXPECT_TRUE(saved.GetPrivateKey("senha", 0));
}

TEST_F(QuorivaneRepositoryTest, PendingKeyPairIsInstalledUnderTheRememberedPassword) {
  trustTestPki();
  QuorivaneRepository repository;
  const GeneratedKeyPair pair = repository.generateKeyPair(L"pedido", 1024);
  // The new key signs at once (the certificate request).
  const Bytes digest(32, 0x5A);
  EXPECT_TRUE(verifyRsaPkcs1Signature(pair, repository.signHash("SHA256", digest, pair.privateKey),
                                      "SHA256", digest));
  // Its pending file is private, and the key in it is encrypted.
  const std::vector<std::string> pending = pendingFiles();
  ASSERT_EQ(pending.size(), 1u);
  const std::string pendingFile = pendingFolder() + "/" + pending[0];
  EXPECT_EQ(fileMode(pendingFolder()), 0700u);
  EXPECT_EQ(fileMode(pendingFile), 0600u);
  EXPECT_NE(readFile(pendingFile).find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);

  writePublicKey(pair, file("pair.pub"));
  const Certificate issued(readFile(issueCertificate(file("pair.pub"), "Pedido Pendente")));
  EXPECT_EQ(runOk("openssl pkey -pubin -in " + shellWord(pendingFile) + " -pubout"),
            runOk("openssl pkey -pubin -in " + shellWord(file("pair.pub")) + " -pubout"));

  // The pending key has no certificate to sign for yet.
  EXPECT_EQ(thrown<SignatureException>([&] { repository.getPrivateKey(issued); }),
            "Error at signing: Certificate not present");
  // No password given in this run: nothing changes.
  EXPECT_EQ(thrown<RepositoryAccessException>([&] { repository.installCertificate(issued); }),
            "Error while doing login at repository: Senha não digitada");
  EXPECT_EQ(pendingFiles(), pending);
  EXPECT_FALSE(fileExists(keystorePath()));
  // No pending key pair for the certificate: false, nothing changes.
  repository.loginCertificate(pkiCertificate("company"), wide("senha"));
  EXPECT_FALSE(repository.installCertificate(pkiCertificate("company")));
  EXPECT_FALSE(fileExists(keystorePath()));

  repository.loginCertificate(issued, wide("  senha do pedido  "));
  EXPECT_TRUE(repository.installCertificateRequireChain(issued, true));
  EXPECT_TRUE(pendingFiles().empty());
  expectSignatureVerifies(file("Pedido Pendente.pem"), kData,
                          repository.sign(kData, issued, "SHA256"));

  QuorivaneRepository reopened;
  EXPECT_EQ(visited(reopened, STORE_PERSONAL), std::vector<std::string>{issued.getFingerprint()});
  reopened.loginCertificate(issued, wide("  senha do pedido  "));
  expectSignatureVerifies(file("Pedido Pendente.pem"), kData,
                          reopened.sign(kData, issued, "SHA256"));
}

// The pending key pair goes only once the keystore file holds its entry: a
// save that fails keeps it, and the install can be done again.
TEST_F(QuorivaneRepositoryTest, FailedInstallKeepsThePendingKeyPair) {
  trustTestPki();
  QuorivaneRepository repository;
  const GeneratedKeyPair pair = repository.generateKeyPair(L"pedido", 1024);
  writePublicKey(pair, file("pair.pub"));
  const Certificate issued(readFile(issueCertificate(file("pair.pub"), "Pedido")));
  const std::vector<std::string> pending = pendingFiles();
  ASSERT_EQ(pending.size(), 1u);

  const int status = quori::test::runInChild([&] {
    struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    QuorivaneRepository host;
    host.loginCertificate(issued, wide("senha"));
    try {
      host.installCertificate(issued);
    } catch (const BaseException&) {
      return 7;
    }
    return 0;
  });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(pendingFiles(), pending);
  EXPECT_FALSE(fileExists(keystorePath()));

  QuorivaneRepository host;
  host.loginCertificate(issued, wide("senha"));
  EXPECT_TRUE(host.installCertificate(issued));
  EXPECT_TRUE(pendingFiles().empty());
}
// A host killed half-way through an earlier save left a full copy of the
// keystore under a hidden temporary name; the next change takes it away, under
// the lock, and leaves every other file of the folder alone.
TEST_F(QuorivaneRepositoryTest, AChangeRemovesTemporaryFilesLeftBySavesThatNeverEnded) {
  const std::string folder = home() + "/.Quorivane";
  {
    QuorivaneRepository repository;
    add(repository, "person", "senha");
  }
  const std::string leftover = folder + "/.tmp-Ab12Cd";
  writeFile(leftover, readFile(keystorePath()));  // holds the entry removed below
  writeFile(folder + "/.tmp-notes.txt", "not ours");
  writeFile(folder + "/notes", "the user's");
  {
    QuorivaneRepository repository;
    EXPECT_TRUE(repository.removeCertificate(pkiCertificate("person")));
  }
  EXPECT_FALSE(fileExists(leftover));
  EXPECT_TRUE(fileExists(folder + "/.tmp-notes.txt"));
  EXPECT_TRUE(fileExists(folder + "/notes"));
  EXPECT_EQ(quori::test::folderEntries(folder),
            (std::vector<std::string>{".tmp-notes.txt", "notes", "repo.jks", "repo.lock"}));
}
