// The token repository on a fresh SoftHSM2 token per test: pkcs11-tool puts
// objects there that the repository must find and lists the objects the
// repository makes; openssl checks every signature and encrypts what the token
// decrypts.
#include "HardwareTestSupport.h"
#include "SignerTestSupport.h"

#include "OpenSslPtr.h"
#include "signer/Certificate.h"
#include "signer/HardwareRepository.h"
#include "signer/RepositoryAccessException.h"
#include "signer/StoreMask.h"

#include "support/SoftHsmToken.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <algorithm>
#include <set>

namespace {

using quori::signer::Bytes;
using quori::signer::Certificate;
using quori::signer::GeneratedKeyPair;
using quori::signer::HardwareRepository;
using quori::signer::RepositoryAccessException;
using quori::test::expectOpensslVerifies;
using quori::test::ListedObject;
using quori::test::pkiCertificate;
using quori::test::SoftHsmToken;
using quori::test::TempDir;
using quori::test::TokenHashingSwitch;
namespace pki = quori::test::pki;

// Widens each char on its own, which is right only for ASCII text such as the PIN and the "Chave
// 1024" labels; a UTF-8 sequence would come out as several wrong characters.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// GoogleTest builds a new fixture object for each test, so token_ and dir_ exist before a test
// body starts and outlive it. A repository that is a local of the body is therefore gone before
// its token is torn down.
class SoftHsmRepository : public ::testing::Test {
 protected:
  // A test PKI certificate with its key pair, all three objects with the ID.
  void writeIdentity(const std::string& name, const std::string& idHex) {
    // The shared ID is what ties a certificate to its key on a PKCS#11 token. The three labels
    // differ by suffix, so a test can tell whether an object still has the label it was written
    // with.
    token_.writeCertificate(pki::der(name), idHex, name + " certificate");
    token_.writePrivateKey(pki::keyDer(name), idHex, name + " key");
    token_.writePublicKey(pki::publicKeyDer(name), idHex, name + " public key");
  }

  // The objects `pkcs11-tool --login --list-objects` shows.
  std::vector<ListedObject> listedObjects() {
    // Runs the tool again at each call, so the result shows the token as it is at that moment and
    // not as the repository remembers it.
    return quori::test::parseListedObjects(token_.listObjects());
  }

  SoftHsmToken token_;
  TempDir dir_;
};

TEST_F(SoftHsmRepository, ListsTheCertificatesPkcs11ToolWroteByStoreMask) {
  token_.writeCertificate(pki::der("person"), "01", "person");
  token_.writeCertificate(pki::der("issuing"), "02", "issuing");
  token_.writeCertificate(pki::der("root"), "03", "root");
  HardwareRepository repository(SoftHsmToken::kModule);  // certificates are listed before login

  // Each row gives a mask and the names it must select from the same three certificates. "issuing"
  // matches both the CA mask and the issuing mask, "root" both the CA mask and the root mask,
  // while "person" is found only as an end entity or under STORE_ALL.
  const struct {
    unsigned mask;
    std::set<std::string> names;
  } cases[] = {
      {quori::signer::STORE_ALL, {"person", "issuing", "root"}},
      {quori::signer::STORE_END_ENTITIES, {"person"}},
      {quori::signer::STORE_CA_CERTIFICATES, {"issuing", "root"}},
      {quori::signer::STORE_ISSUING_CA, {"issuing"}},
      {quori::signer::STORE_ROOT, {"root"}},
  };
  for (const auto& c : cases) {
    // Sets, because the order in which the token hands out its objects is not part of what is
    // checked.
    std::set<std::string> expected, listed;
    // The expected fingerprints come from openssl and not from Certificate, so the comparison also
    // checks getFingerprint.
    for (const auto& name : c.names)
      expected.insert(quori::test::opensslFingerprint(pki::pem(name)));
    repository.forEachCertificate(c.mask, [&](const Certificate& certificate) {
      listed.insert(certificate.getFingerprint());
    });
    EXPECT_EQ(listed, expected) << "mask 0x" << std::hex << c.mask;
  }
}

TEST_F(SoftHsmRepository, LoginWithAWrongPinIsRefusedAndAgainWithTheRightOne) {
  HardwareRepository repository(SoftHsmToken::kModule);
  // A try block instead of EXPECT_THROW because the message matters too: it has to carry the
  // PKCS#11 return code by name. Without an exception, FAIL ends the test here.
  try {
    repository.login(L"0000");
    FAIL() << "a wrong PIN was accepted";
  } catch (const RepositoryAccessException& e) {
    EXPECT_STREQ(e.what(), "Error while doing login at repository: CKR_PIN_INCORRECT");
  }
  // The same repository object is used after the refusal, so a failed login must leave it able to
  // log in.
  EXPECT_NO_THROW(repository.login(wide(token_.pin())));
  EXPECT_NO_THROW(repository.login(wide(token_.pin())));  // already logged in counts as success
}

TEST_F(SoftHsmRepository, SignaturesVerifyWithOpensslWithAndWithoutTokenHashing) {
  writeIdentity("person", "a1");
  HardwareRepository repository(SoftHsmToken::kModule);
  repository.login(wide(token_.pin()));
  const Certificate person = pkiCertificate("person");
  const std::string data = "Dados assinados no token\n";

  // The list holds string literals; declaring digest as std::string converts each one, which the
  // concatenation in SCOPED_TRACE needs.
  for (const std::string digest : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    // Indexed by the bool of the inner loop: [0] is the signature hashed here, [1] the one hashed
    // on the token.
    Bytes signatures[2];
    for (const bool hashing : {false, true}) {
      SCOPED_TRACE(digest + (hashing ? " hashed on the token" : " hashed here"));
      // Has to be in place before sign is called, and lives for one pass of the inner loop only.
      TokenHashingSwitch tokenHashing(hashing);
      signatures[hashing] = repository.sign(quori::test::toBytes(data), person, digest);
      expectOpensslVerifies("-pubin -inkey " + pki::publicKeyPem("person"), digest, data,
                            quori::test::toText(signatures[hashing]));
    }
    // PKCS#1 v1.5 is deterministic: the DigestInfo built here is the token's own.
    EXPECT_EQ(signatures[0], signatures[1]) << digest;
  }
}

// A detached SignedData without signed attributes around a token signature,
// put together with OpenSSL's CMS API; openssl cms -verify judges it.
TEST_F(SoftHsmRepository, ACmsSignatureMadeOfATokenSignatureVerifies) {
  writeIdentity("person", "a1");
  HardwareRepository repository(SoftHsmToken::kModule);
  repository.login(wide(token_.pin()));
  const Certificate person = pkiCertificate("person");
  const std::string data = "conteudo destacado";
  // Without signed attributes, a CMS signature covers the content itself, so the plain data is
  // what gets signed. With attributes it would have to cover their DER encoding instead.
  const Bytes signature = repository.sign(quori::test::toBytes(data), person, "SHA256");

  using CmsPtr = quori::OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
  // With no signer and no content given, CMS_PARTIAL yields an unfinished SignedData that a signer
  // can be added to, and CMS_DETACHED keeps the content out of it.
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY | CMS_DETACHED));
  ASSERT_TRUE(cms);
  // Only the public key from the certificate is passed, as the private one stays on the token;
  // CMS_PARTIAL keeps OpenSSL from trying to sign with it. CMS_NOATTR matches the signature made
  // above. The returned pointer belongs to cms and must not be freed.
  CMS_SignerInfo* signer =
      CMS_add1_signer(cms.get(), person.getX509(), X509_get0_pubkey(person.getX509()), EVP_sha256(),
                      CMS_PARTIAL | CMS_NOATTR | CMS_NOSMIMECAP | CMS_BINARY);
  ASSERT_NE(signer, nullptr);
  // get0 returns the signature field inside the structure, and ASN1_STRING_set copies the bytes
  // into it. CMS_final is not called, since it would try to compute a signature itself.
  ASSERT_EQ(ASN1_STRING_set(CMS_SignerInfo_get0_signature(signer), signature.data(),
                            static_cast<int>(signature.size())),
            1);
  const std::string cmsFile = dir_.file("signature.p7s"), dataFile = dir_.file("data");
  quori::BioPtr out(BIO_new_file(cmsFile.c_str(), "wb"));
  ASSERT_TRUE(out);
  ASSERT_EQ(i2d_CMS_bio(out.get(), cms.get()), 1);
  // Freeing the BIO flushes and closes the file; openssl could otherwise read an incomplete one.
  out.reset();
  quori::test::writeFile(dataFile, data);

  std::string output;
  // The content is passed separately because the signature is detached, and -binary keeps it from
  // being converted to MIME line endings. With -purpose any, the chain is still checked up to the
  // CA file, but the certificate need not be meant for S/MIME.
  EXPECT_EQ(quori::test::shell("openssl cms -verify -binary -inform DER -in " + cmsFile +
                                   " -content " + dataFile + " -CAfile " + pki::caChain() +
                                   " -purpose any -out /dev/null 2>&1",
                               &output),
            0)
      << output;
}

TEST_F(SoftHsmRepository, DecryptsWhatOpensslEncryptedForTheCertificate) {
  writeIdentity("person", "a1");
  HardwareRepository repository(SoftHsmToken::kModule);
  repository.login(wide(token_.pin()));
  // pkeyutl encrypts directly with RSA and by default uses PKCS#1 v1.5 padding, which takes 11
  // bytes of the block. These 33 bytes fit even a 1024-bit key, whose limit is 128 - 11 = 117.
  const std::string plaintext = "chave de sessao: 0123456789abcdef";
  quori::test::writeFile(dir_.file("plain"), plaintext);
  std::string output;
  ASSERT_EQ(
      quori::test::shell("openssl pkeyutl -encrypt -certin -inkey " + pki::pem("person") + " -in " +
                             dir_.file("plain") + " -out " + dir_.file("cipher") + " 2>&1",
                         &output),
      0)
      << output;
  const Bytes ciphertext = quori::test::toBytes(quori::test::readFile(dir_.file("cipher")));
  // Full equality means the padding must already be stripped from what decrypt returns.
  EXPECT_EQ(quori::test::toText(repository.decrypt(ciphertext, pkiCertificate("person"))),
            plaintext);
}

TEST_F(SoftHsmRepository, GeneratesKeyPairsOfTheRequestedSizeIdentifiedByTheirModulus) {
  HardwareRepository repository(SoftHsmToken::kModule);
  repository.login(wide(token_.pin()));
  // Both key pairs stay on the token until the test ends, so they need different identifiers; the
  // set shows that they have them.
  std::set<std::string> ids;
  for (const unsigned bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    const std::string label = "Chave " + std::to_string(bits);
    const GeneratedKeyPair pair = repository.generateKeyPair(wide(label), bits);
    // 1024 bits make 128 bytes and 2048 make 256. Together with the top bit checked next, this
    // rules out a leading zero byte and a modulus shorter than requested.
    ASSERT_EQ(pair.modulus.size(), bits / 8);
    EXPECT_GE(pair.modulus[0], 0x80);
    // 65537 as big-endian bytes without leading zeros.
    EXPECT_EQ(pair.exponent, (Bytes{0x01, 0x00, 0x01}));

    // The identifier is the SHA-1 of the modulus, as openssl computes it.
    quori::test::writeFile(dir_.file("modulus"), quori::test::toText(pair.modulus));
    std::string output;
    ASSERT_EQ(quori::test::shell("openssl dgst -sha1 -r " + dir_.file("modulus"), &output), 0)
        << output;
    const std::string id = quori::test::hexOf(pair.keyId);
    // With -r the output line starts with the digest, and 20 bytes of SHA-1 are 40 hex digits; the
    // file name after them is cut off.
    EXPECT_EQ(id, output.substr(0, 40));
    ids.insert(id);

    // pkcs11-tool sees both halves under that identifier and label.
    int halves = 0;
    for (const ListedObject& object : listedObjects()) {
      // In the second pass the pair from the first is listed as well, so objects are picked by
      // identifier.
      if (object.id != id) continue;
      ++halves;
      EXPECT_EQ(object.label, label) << object.kind;
    }
    EXPECT_EQ(halves, 2);

    // The private key signs; openssl checks with the public key pkcs11-tool reads from the token.
    const std::string publicKey = dir_.file("generated.pub.der");
    ASSERT_EQ(
        token_.pkcs11Tool(
            {"--read-object", "--type", "pubkey", "--id", id, "--output-file", publicKey}, &output),
        0)
        << output;
    const std::string data = "assinado com a chave gerada";
    // No certificate exists for this key, so signData is given the private key from the generated
    // pair, where sign would take a certificate.
    const Bytes signature =
        repository.signData(quori::test::toBytes(data), pair.privateKey, "SHA256");
    expectOpensslVerifies("-pubin -keyform DER -inkey " + publicKey, "SHA256", data,
                          quori::test::toText(signature));
  }
  EXPECT_EQ(ids.size(), 2u);
}

// The certificate of a key pair made on the token, issued by the test PKI's
// issuing CA, goes next to its key; it is there for the next request, before
// login, and signs.
TEST_F(SoftHsmRepository, InstallsTheCertificateOfAGeneratedKeyNextToIt) {
  // Declared outside the block because the file and the identifier are needed after the first
  // repository is gone.
  const std::string certificatePem = dir_.file("holder.pem");
  std::string keyId;
  {
    HardwareRepository repository(SoftHsmToken::kModule);
    repository.login(wide(token_.pin()));
    // The label given here does not last on the private key: installing the certificate replaces
    // it, as the listing below checks.
    const GeneratedKeyPair pair = repository.generateKeyPair(L"Titular", 1024);
    keyId = quori::test::hexOf(pair.keyId);

    std::string output;
    const std::string publicKey = dir_.file("holder.pub.der");
    ASSERT_EQ(token_.pkcs11Tool(
                  {"--read-object", "--type", "pubkey", "--id", keyId, "--output-file", publicKey},
                  &output),
              0)
        << output;
    quori::test::writeFile(dir_.file("ext"),
                           "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n");
    // The public key is converted to PEM and put into the certificate with -force_pubkey, so the
    // holder's private key is never needed; the issuing CA's key signs.
    ASSERT_EQ(
        quori::test::shell(
            "openssl pkey -pubin -inform DER -in " + publicKey + " -out " +
                dir_.file("holder.pub.pem") + " && openssl x509 -new -subj '/CN=Titular Token' " +
                "-force_pubkey " + dir_.file("holder.pub.pem") + " -CA " + pki::pem("issuing") +
                " -CAkey " + pki::keyPem("issuing") + " -days 30 -extfile " + dir_.file("ext") +
                " -out " + certificatePem + " 2>&1",
            &output),
        0)
        << output;

    const Certificate holder(quori::test::readFile(certificatePem));
    EXPECT_TRUE(repository.installCertificate(holder));
    EXPECT_FALSE(repository.installCertificate(holder));  // already there: nothing new
  }

  const std::string label = "Titular Token (" +
                            quori::test::opensslDate(certificatePem, "startdate") + " ~ " +
                            quori::test::opensslDate(certificatePem, "enddate") + ")";
  // A multiset, so that a second copy of the certificate left by the repeated install would show
  // up as an extra entry.
  std::multiset<std::string> kinds;
  for (const ListedObject& object : listedObjects()) {
    kinds.insert(object.kind);
    EXPECT_EQ(object.id, keyId) << object.kind;
    // The public key must share the identifier, but its label is left unchecked.
    if (object.kind != "Public Key Object") {
      EXPECT_EQ(object.label, label) << object.kind;
    }
  }
  EXPECT_EQ(kinds, (std::multiset<std::string>{"Certificate Object", "Private Key Object",
                                               "Public Key Object"}));

  HardwareRepository nextRequest(SoftHsmToken::kModule);
  const Certificate holder(quori::test::readFile(certificatePem));
  EXPECT_EQ(nextRequest.findByFingerprint(holder.getFingerprint()), holder);
  // The lookup above worked without a login; signing uses the private key, so the login comes
  // first.
  nextRequest.login(wide(token_.pin()));
  const std::string data = "primeira assinatura";
  expectOpensslVerifies(
      "-certin -inkey " + certificatePem, "SHA256", data,
      quori::test::toText(nextRequest.sign(quori::test::toBytes(data), holder, "SHA256")));
}

// Keys that pkcs11-tool brought: with the public half, without it, and a CA
// certificate that has no key on the token.
TEST_F(SoftHsmRepository, InstalledCertificatesTakeTheIdentifierOfTheirKey) {
  // Three starting states: "person" is complete under a1, "company" has only a private key under
  // b2, and "issuing" has nothing on the token.
  writeIdentity("person", "a1");
  token_.writePrivateKey(pki::keyDer("company"), "b2", "company key");
  {
    HardwareRepository repository(SoftHsmToken::kModule);
    repository.login(wide(token_.pin()));
    for (const std::string name : {"company", "issuing"}) {
      EXPECT_TRUE(repository.installCertificate(pkiCertificate(name))) << name;
    }
    // The certificate is already there, so nothing is installed, and the listing below still has
    // "person certificate" and the other labels it was written with.
    EXPECT_FALSE(repository.installCertificate(pkiCertificate("person")));
  }

  const auto expectedLabel = [](const std::string& displayName, const std::string& name) {
    return displayName + " (" + quori::test::opensslDate(pki::pem(name), "startdate") + " ~ " +
           quori::test::opensslDate(pki::pem(name), "enddate") + ")";
  };
  const std::string companyLabel = expectedLabel("EMPRESA TESTE LTDA:11222333000181", "company");
  const std::string issuingLabel = expectedLabel("Quori Test Issuing CA", "issuing");
  std::multiset<std::string> seen;
  for (const ListedObject& object : listedObjects()) {
    // Kind, identifier and label are joined by single spaces, so an object without an identifier
    // shows two spaces in a row, as the issuing CA's entry does below.
    seen.insert(object.kind + " " + object.id + " " + object.label);
  }
  // Company's certificate takes b2 from the key, and the key's label changes from "company key" to
  // the certificate's. No public key appears under b2, because none was written and installing
  // does not add one.
  const std::multiset<std::string> expected = {
      "Certificate Object a1 person certificate", "Private Key Object a1 person key",
      "Public Key Object a1 person public key",   "Private Key Object b2 " + companyLabel,
      "Certificate Object b2 " + companyLabel,    "Certificate Object  " + issuingLabel,
  };
  EXPECT_EQ(seen, expected);
}

// Two repositories on the same module: the second one going does not end the
// first one's session; a clone shares the login.
TEST_F(SoftHsmRepository, ASecondRepositoryOnTheModuleLeavesTheFirstWorking) {
  writeIdentity("person", "a1");
  HardwareRepository first(SoftHsmToken::kModule);
  first.login(wide(token_.pin()));
  {
    // Not logged in by itself and destroyed at the end of the block. PKCS#11 initialization and
    // login state belong to the whole process, so finalizing the module or logging out there would
    // also hit the first repository.
    HardwareRepository second(SoftHsmToken::kModule);
    EXPECT_EQ(second.findByFingerprint(pkiCertificate("person").getFingerprint()),
              pkiCertificate("person"));
  }
  const auto clone = first.clone();
  const std::string data = "depois do segundo";
  // The clone signs without a login call of its own, after the second repository has gone.
  const Bytes signature =
      clone->sign(quori::test::toBytes(data), pkiCertificate("person"), "SHA256");
  expectOpensslVerifies("-certin -inkey " + pki::pem("person"), "SHA256", data,
                        quori::test::toText(signature));
}

}  // namespace
