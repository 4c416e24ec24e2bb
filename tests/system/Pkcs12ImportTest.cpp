// Archives put into the personal store with their keys: PKCS#12 files opened
// by the archive repository, and key pairs that meet their certificate in
// the repository that generated them.
#include "SystemTestSupport.h"

#include "SignerTestSupport.h"
#include "support/TestPki.h"

#include "Utf8Wide.h"
#include "platform/CertStore.h"
#include "platform/CertStoreOwners.h"
#include "platform/WideText.h"
#include "platform/WinError.h"
#include "signer/ArchiveRepository.h"
#include "signer/SerializationException.h"
#include "signer/SystemRepository.h"

#include <algorithm>
#include <fstream>
#include <optional>

namespace system_test {
namespace {

using quori::signer::ArchiveRepository;
using quori::signer::GeneratedKeyPair;
using quori::signer::SystemRepository;
using quori::test::shellWord;

// Imports certificates and keys into the personal store and checks what arrives: the entries, the
// friendly names, the link to a key container and signatures that openssl accepts. The archives
// come from PKCS#12 files, opened and logged in to first, or are built in memory from a key with a
// label. The last tests take the other way in, where a repository generates a pair, a certificate
// is issued for its public key, and installing that certificate joins the two.
const Bytes kData = toBytes("documento assinado\n");

// The stream ends with this function, so whatever the archive needs from the file has to be read
// by the time login returns.
ArchiveRepository openArchive(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ArchiveRepository archive(in, L"");
  archive.login(quori::utf8ToWide(quori::test::pki::kPassword));
  return archive;
}

// The key container the certificate in "MY" is linked to, if any.
std::optional<std::string> linkedContainer(const Certificate& certificate) {
  const platform::CertStoreOwner store(CertOpenSystemStoreW(0, u"MY"));
  EXPECT_NE(store, nullptr);
  // The blob below holds a pointer into these bytes and does not copy them, so they stay in a
  // variable until the search is over.
  Bytes hash = quori::signer::fingerprintToBytes(certificate.getFingerprint());
  CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
  // Declared after the store, the context is released before the store is closed.
  const platform::CertContextOwner context(CertFindCertificateInStore(
      store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
  std::optional<std::string> container;
  DWORD length = 0;
  // Called without a buffer, the function gives the length the property needs; the second call
  // fills a buffer of that size. A certificate without the property fails here and leaves the
  // result empty.
  if (context && CertGetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                   nullptr, &length)) {
    std::vector<unsigned char> buffer(length);
    if (CertGetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                          &length)) {
      const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
      // The name is a pointer into buffer, so it is copied into a string before buffer goes out of
      // scope.
      container = platform::WideText::toUtf8(info->pwszContainerName);
    }
  }
  // An empty result could also mean that the certificate is not in the store; this check keeps
  // that from passing as "not linked".
  EXPECT_NE(context, nullptr) << "not in MY: " << pkiNameOf(certificate);
  return container;
}

struct ArchiveCase {
  const char* holder;       // "person" or "company"
  bool legacy;              // RC2/3DES file
  const char* displayName;  // the friendly name the holder's certificate gets
};

// GoogleTest finds this function by the argument's type and uses it to show the parameter in its
// output; without it the struct would appear as raw bytes.
void PrintTo(const ArchiveCase& c, std::ostream* os) {
  *os << c.holder << (c.legacy ? " legacy" : "");
}

class Pkcs12ImportTest : public SystemStoreTest,
                         public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(Pkcs12ImportTest, TheHolderGetsItsKeyAndNameAndTheCasComeAlong) {
  const ArchiveCase& c = GetParam();
  ArchiveRepository archive = openArchive(c.legacy ? quori::test::pki::legacyPkcs12(c.holder)
                                                   : quori::test::pki::pkcs12(c.holder));
  SystemRepository repository;
  repository.importPkcs12(archive, true);

  const Certificate holder = pki(c.holder);
  std::set<std::string> expected;
  for (const char* name : {c.holder, "issuing", "intermediate", "root"}) {
    // The fingerprint is written with spaces between its parts, the store listing without them.
    std::string compact = pki(name).getFingerprint();
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
    expected.insert("MY " + compact);
  }
  // Comparing whole sets also catches additional entries, such as a CA that was put into another
  // store.
  EXPECT_EQ(storeContents(), expected);
  EXPECT_TRUE(listedWithKey("MY", holder));
  EXPECT_EQ(friendlyName("MY", holder), c.displayName);
  for (const char* ca : {"issuing", "intermediate", "root"}) {
    SCOPED_TRACE(ca);
    EXPECT_FALSE(listedWithKey("MY", pki(ca)));
    EXPECT_EQ(friendlyName("MY", pki(ca)), "")
        << "the name belongs to the certificate with the key";
  }

  EXPECT_TRUE(repository.hasPrivateKey(holder));
  EXPECT_TRUE(opensslVerifies(holder, kData, "SHA256", repository.sign(kData, holder, "SHA256")));
  // Once more: what is there already stays.
  EXPECT_NO_THROW(repository.importPkcs12(archive, true));
  EXPECT_EQ(storeContents(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Pkcs12ImportTest,
    ::testing::Values(ArchiveCase{"person", false, "FULANO DE TAL:12345678909"},
                      ArchiveCase{"person", true, "FULANO DE TAL:12345678909"},
                      ArchiveCase{"company", false, "EMPRESA TESTE LTDA:11222333000181"}));

class LinkTest : public SystemStoreTest {};

TEST_F(LinkTest, OnlyTheCertificateOfTheKeyIsLinkedToTheNamedContainer) {
  // release() gives up the key's ownership and the shared pointer takes it over with
  // EVP_PKEY_free, so the key is freed once.
  ArchiveRepository archive(
      std::shared_ptr<EVP_PKEY>(quori::test::pkiKey("person").release(), EVP_PKEY_free),
      L"conta-vinculada", L"");
  ASSERT_TRUE(archive.installCertificate(pki("person")));
  // The CA travels in the same archive, but the key is not its own, so it must arrive without a
  // link.
  ASSERT_TRUE(archive.installCertificate(pki("issuing")));
  SystemRepository repository;
  repository.importPkcs12(archive, true);
  EXPECT_EQ(linkedContainer(pki("person")), std::optional<std::string>("conta-vinculada"));
  EXPECT_EQ(linkedContainer(pki("issuing")), std::nullopt);
}

TEST_F(LinkTest, WithoutLinkTheKeyGetsAContainerOfItsOwn) {
  ArchiveRepository archive(
      std::shared_ptr<EVP_PKEY>(quori::test::pkiKey("person").release(), EVP_PKEY_free),
      L"conta-vinculada", L"");
  ASSERT_TRUE(archive.installCertificate(pki("person")));
  SystemRepository repository;
  repository.importPkcs12(archive, false);
  const auto container = linkedContainer(pki("person"));
  ASSERT_TRUE(container);
  // The label of the archive must not be used as the container's name when no link is asked for;
  // the key itself still has to be there and usable.
  EXPECT_NE(*container, "conta-vinculada");
  EXPECT_TRUE(repository.hasPrivateKey(pki("person")));
}

TEST_F(LinkTest, AnArchiveThatCannotBeSavedFailsAsTheArchiveSays) {
  std::ifstream in(quori::test::pki::pkcs12("person"), std::ios::binary);
  // Without a login the archive has no key or certificates to hand over, so saving it for the
  // import fails.
  ArchiveRepository notOpened(in, L"");
  SystemRepository repository;
  try {
    repository.importPkcs12(notOpened, false);
    FAIL() << "imported";
  } catch (const quori::signer::SerializationException& e) {
    EXPECT_STREQ(
        e.what(),
        "Error while serializing: Cannot save. It lacks either certificate, private key or CA.");
  }
  // The failure must come before anything is written, so that no half of an archive stays in the
  // stores.
  EXPECT_TRUE(storeContents().empty());
}

// ---- A key pair and its certificate in one repository ----

class PendingKeyPairTest : public SystemStoreTest {
 protected:
  // Issues a certificate for the pair's public key. The request is signed with the fixture key,
  // since openssl has no access to the generated private key, and -force_pubkey then swaps in the
  // public key that was written from the pair.
  Certificate issueFor(const GeneratedKeyPair& pair) {
    const std::string publicKey = publicKeyFile(pair, "generated.pem");
    const std::string request = file("request.pem");
    const std::string extensions = file("extensions.cnf");
    quori::test::writeFile(extensions,
                           "basicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature\n");
    quori::test::oracle("openssl req -new -key " + shellWord(quori::test::pki::keyPem("fixture")) +
                        " -subj '/O=ICP-Brasil/OU=Pessoa/CN=BELTRANO DA SILVA:98765432100' -out " +
                        shellWord(request));
    quori::test::oracle(
        "openssl x509 -req -in " + shellWord(request) + " -force_pubkey " + shellWord(publicKey) +
        " -CA " + shellWord(quori::test::pki::pem("issuing")) + " -CAkey " +
        shellWord(quori::test::pki::keyPem("issuing")) + " -set_serial 77 -days 30 -extfile " +
        shellWord(extensions) + " -out " + shellWord(file("issued.pem")));
    return Certificate(quori::test::readFile(file("issued.pem")));
  }
};

TEST_F(PendingKeyPairTest, TheCertificateTravelsWithItsKeyIntoThePersonalStore) {
  SystemRepository repository;
  const GeneratedKeyPair pair = repository.generateKeyPair(L"pedido-pendente", 1024);
  const Certificate issued = issueFor(pair);

  const auto clone = repository.clone();  // shares the pending key pair
  // The clone did not generate the pair, yet the installation through it has to find the key and
  // link it.
  EXPECT_TRUE(clone->installCertificate(issued));
  std::string compact = issued.getFingerprint();
  compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
  EXPECT_EQ(storeContents(), std::set<std::string>{"MY " + compact});
  EXPECT_TRUE(listedWithKey("MY", issued));
  EXPECT_EQ(friendlyName("MY", issued), "BELTRANO DA SILVA:98765432100");

  // Through the store's key and through the key handed out at generation.
  EXPECT_TRUE(opensslVerifies(issued, kData, "SHA256", repository.sign(kData, issued, "SHA256")));
  // The key object from the generation must stay usable after its pair has been joined to the
  // certificate.
  EXPECT_TRUE(
      opensslVerifies(issued, kData, "SHA1", repository.signData(kData, pair.privateKey, "SHA1")));
  // The certificate went in through the clone, so the original repository has to see it in the
  // store and not in a record of its own.
  EXPECT_FALSE(repository.installCertificate(issued)) << "installed twice";
}

TEST_F(PendingKeyPairTest, OtherCertificatesLeaveThePendingKeyPairWaiting) {
  SystemRepository repository;
  const GeneratedKeyPair pair = repository.generateKeyPair(L"espera", 1024);
  // Neither this certificate nor the CA below fits the pending pair. If one of them used it up or
  // were linked to it, the issued certificate would find no key afterwards.
  EXPECT_TRUE(repository.installCertificate(pki("company")));  // someone else's
  EXPECT_TRUE(repository.installCertificate(pki("issuing")));
  const Certificate issued = issueFor(pair);
  EXPECT_TRUE(repository.installCertificate(issued));
  EXPECT_TRUE(listedWithKey("MY", issued));
  EXPECT_FALSE(listedWithKey("AddressBook", pki("company")));
}

}  // namespace
}  // namespace system_test
