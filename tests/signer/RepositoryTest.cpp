/*
 * Tests the Repository base class through an in-memory subclass that supplies only the primitives:
 * listing certificates, handing out keys, and raw RSA signing and decryption. Searches, chain
 * building, hashing and error wrapping run in the base class and call back into those primitives,
 * which record what they were given. Certificates and keys come from the test PKI by short name,
 * and a store is just a list of such names in a chosen order. Where possible the expected result
 * comes from the openssl command line, so chains and signatures are checked against an independent
 * implementation.
 */
#include "SignerTestSupport.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CryptoLibrary.h"
#include "signer/DecryptionException.h"
#include "signer/Repository.h"
#include "signer/SignatureException.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quori::signer;
using namespace quori::test;

// The key handle that getPrivateKey returns and that comes back through the base class into
// signHash and decryptWithKey. Both cast it by reference, so a KeyObject of another type raises
// std::bad_cast instead of giving a null pointer.
struct TestKey : KeyObject {
  // Inside the initializer the inner name is the parameter and the outer one the member, so the
  // pointer's ownership moves into the member.
  explicit TestKey(quori::EvpPkeyPtr key) : key(std::move(key)) {}
  quori::EvpPkeyPtr key;
};

// A repository over a list of certificates, with the test PKI's keys for
// "person" and "company". Only the primitives are its own.
class ListRepository : public Repository {
 public:
  // The order of the names is the order of enumeration. Search tests depend on it to place
  // look-alike certificates ahead of the right one.
  explicit ListRepository(std::vector<std::string> names) {
    for (const auto& name : names) certificates.push_back(pkiCertificate(name));
  }

  // The copy takes the recorded calls, the failure hook and the enumeration count along with the
  // certificates.
  std::unique_ptr<Repository> clone() const override {
    return std::make_unique<ListRepository>(*this);
  }
  bool installCertificate(const Certificate& certificate) override {
    certificates.push_back(certificate);
    return true;
  }
  // The mask is tested before the callback runs, so a callback sees only matching certificates, in
  // store order, until it answers STOP. The counter is not reset between searches: the limit of
  // 1000 calls holds for the whole life of one repository.
  void enumerateCertificates(unsigned mask, const Callback& callback) override {
    // A search that never ends fails here instead of hanging the test.
    if (++enumerations > 1000) throw std::logic_error("runaway enumeration");
    for (const auto& certificate : certificates) {
      if (matchesStoreMask(certificate, mask) && callback(certificate) == Then::STOP) return;
    }
  }
  GeneratedKeyPair generateKeyPair(const std::wstring&, unsigned) override {
    throw std::logic_error("not used by these tests");
  }
  // Goes by the certificate itself and not by the store's content, so "person" and "company" have
  // keys even in a repository that does not list them. For other certificates the fingerprint text
  // ends up in the messages that WrapsFailuresWithTheirContext compares.
  KeyRef getPrivateKey(const Certificate& certificate) override {
    for (const std::string name : {"person", "company"}) {
      if (certificate == pkiCertificate(name)) return std::make_shared<TestKey>(pkiKey(name));
    }
    throw CertificateNotFoundException("Fingerprint: " + certificate.getFingerprint());
  }
  // The name and input are recorded before the failure hook runs, so a call that fails still
  // leaves its entry. Tests read these records to see whether the base class hashed the data or
  // passed it through.
  Bytes signHash(const std::string& digestName, const Bytes& digest, const KeyRef& key) override {
    signedNames.push_back(digestName);
    signedInputs.push_back(digest);
    if (failure) failure();
    EVP_PKEY* pkey = dynamic_cast<TestKey&>(*key).key.get();
    quori::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(pkey, nullptr));
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    // With a digest name, OpenSSL wraps the digest in a DigestInfo and requires its length to fit
    // the algorithm, 32 bytes for SHA256. With an empty name this is skipped and the bytes are
    // padded as they are, which is what lets the signing test recover the raw data from the
    // signature.
    if (!digestName.empty())
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_get_digestbyname(digestName.c_str()));
    std::size_t length = 0;
    // The call with a null buffer only asks for the largest signature size. The second call signs
    // and stores the real length, to which the vector is then cut.
    EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size());
    Bytes signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) !=
        1) {
      throw std::runtime_error("signing failed");
    }
    signature.resize(length);
    return signature;
  }
  Bytes decryptWithKey(const Bytes& ciphertext, const KeyRef& key) override {
    if (failure) failure();
    quori::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(dynamic_cast<TestKey&>(*key).key.get(), nullptr));
    EVP_PKEY_decrypt_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    // PKCS#1 padding makes the plaintext shorter than the RSA block, so a buffer of the
    // ciphertext's size has room for it. The call then sets the real length, 7 for "segredo", and
    // the vector is cut to that.
    Bytes plain(ciphertext.size());
    std::size_t length = plain.size();
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, ciphertext.data(),
                         ciphertext.size()) != 1) {
      // OpenSSL keeps errors in a queue per thread; emptying it stops this failure from showing up
      // in a later, unrelated call.
      ERR_clear_error();
      throw std::runtime_error("bad ciphertext");
    }
    plain.resize(length);
    return plain;
  }

  std::vector<Certificate> certificates;
  // One entry per signHash call, at the same index as the input in signedInputs.
  std::vector<std::string> signedNames;
  std::vector<Bytes> signedInputs;
  // When set, runs inside signHash and decryptWithKey before the key is used. It simulates a
  // failing device by throwing; if it returned normally, the operation would go on.
  std::function<void()> failure;
  int enumerations = 0;
};

// Turns an outcome into text that can be compared in one expectation. Only exceptions derived from
// std::exception are caught, others pass through, and the fixed text for "nothing thrown" makes a
// missing exception fail the comparison.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// --- store masks ---

// UnmarkedRoot: self-issued without any CA mark, so a root; its key usage does
// not allow certificate signing, so it lacks the self-signed mark and is also
// a CA that may issue CA certificates.
enum class Kind { Root, UnmarkedRoot, MayIssueCa, IssuingCa, EndEntity };

// Checks every listed certificate against every mask, so both wrong matches and missing matches
// show up.
TEST(StoreMaskTest, ClassifiesEachKindOfCertificate) {
  const std::pair<const char*, Kind> certificates[] = {
      {"root", Kind::Root},
      {"intermediate", Kind::MayIssueCa},
      {"issuing", Kind::IssuingCa},
      {"person", Kind::EndEntity},
      {"company", Kind::EndEntity},
      {"policy-none", Kind::EndEntity},
      {"no-cn", Kind::EndEntity},
      {"expired", Kind::EndEntity},
      {"bmp-leaf", Kind::EndEntity},
      {"self-signed-ee", Kind::EndEntity},        // self-signed, but basicConstraints says no CA
      {"plain-self-signed", Kind::UnmarkedRoot},  // key usage digitalSignature only
      {"v1-root", Kind::Root},                    // version 1, self-signed
      {"bmp-ca-a", Kind::Root},
      {"ec-ca", Kind::IssuingCa},
      {"twin-ca", Kind::IssuingCa},
      {"cross-a", Kind::MayIssueCa},
      {"cross-b", Kind::MayIssueCa},
  };
  // Each row gives the kinds a mask must select. 0x01, 0x02 and 0x0F all select end entities,
  // 0x10, 0x20 and 0x40 one kind of authority each, and 0x80 and 0x00 nothing. Combined bits
  // select the union: 0x41 gives roots and end entities.
  const struct {
    unsigned mask;
    std::vector<Kind> kinds;
  } masks[] = {
      {0x01, {Kind::EndEntity}},
      {0x02, {Kind::EndEntity}},
      {0x0F, {Kind::EndEntity}},
      {0x10, {Kind::IssuingCa}},
      {0x20, {Kind::MayIssueCa}},
      {0x40, {Kind::Root}},
      {0x80, {}},
      {0xF0, {Kind::Root, Kind::MayIssueCa, Kind::IssuingCa}},
      {0x41, {Kind::Root, Kind::EndEntity}},
      {0xFF, {Kind::Root, Kind::MayIssueCa, Kind::IssuingCa, Kind::EndEntity}},
      {0x00, {}},
  };
  for (const auto& [name, kind] : certificates) {
    const Certificate certificate = pkiCertificate(name);
    EXPECT_EQ(isRoot(certificate), kind == Kind::Root || kind == Kind::UnmarkedRoot) << name;
    EXPECT_EQ(isCaLike(certificate), kind != Kind::EndEntity) << name;
    for (const auto& m : masks) {
      const auto listed = [&](Kind k) {
        return std::find(m.kinds.begin(), m.kinds.end(), k) != m.kinds.end();
      };
      // An unmarked root answers to two bits, so it is expected wherever either kind is listed.
      // Mask 0x20 lists only MayIssueCa and 0x40 only Root, and both match it; 0x10 lists neither
      // and does not.
      const bool expected = kind == Kind::UnmarkedRoot
                                ? listed(Kind::Root) || listed(Kind::MayIssueCa)
                                : listed(kind);
      EXPECT_EQ(matchesStoreMask(certificate, m.mask), expected) << name << " mask " << m.mask;
    }
  }
  // "plain-self-signed" and "self-signed-ee" are both self-signed, but the second has
  // basicConstraints that deny it is a CA. That statement alone keeps it out of the roots, while
  // the absence of any mark does not.
  EXPECT_TRUE(isSelfIssuedWithoutCaMarks(pkiCertificate("plain-self-signed")));
  EXPECT_FALSE(isSelfIssuedWithoutCaMarks(pkiCertificate("self-signed-ee")));
  EXPECT_FALSE(isSelfIssuedWithoutCaMarks(pkiCertificate("root")));
  EXPECT_FALSE(mayIssueCaCertificates(pkiCertificate("person")));
  EXPECT_TRUE(mayIssueCaCertificates(pkiCertificate("plain-self-signed")));
}

TEST(StoreMaskTest, SelfSignedMarkAsksTheKeyUsage) {
  // Self-issued, with matching key identifiers, and a key usage (when present)
  // that allows certificate signing.
  const std::pair<const char*, bool> certificates[] = {
      {"root", true},
      {"v1-root", true},
      {"bmp-ca-a", true},
      {"intermediate", false},
      {"issuing", false},
      {"person", false},
      {"cross-a", false},
      {"self-signed-ee", false},     // digitalSignature only
      {"plain-self-signed", false},  // digitalSignature only
  };
  for (const auto& [name, selfSigned] : certificates) {
    EXPECT_EQ(isSelfSigned(pkiCertificate(name)), selfSigned) << name;
  }
}

TEST(StoreMaskTest, EnumerationVisitsOnlyTheMaskedCertificates) {
  ListRepository repository({"root", "intermediate", "issuing", "person", "company"});
  std::vector<std::string> visited;
  repository.forEachCertificate(
      0xF0, [&](const Certificate& c) { visited.push_back(c.getCommonName()); });
  EXPECT_EQ(visited, (std::vector<std::string>{"Quori Test Root CA", "Quori Test Intermediate CA",
                                               "Quori Test Issuing CA"}));
  // The visitor appends to the same vector, so the names of the first pass must go before the
  // second.
  visited.clear();
  repository.forEachCertificate(
      0x01, [&](const Certificate& c) { visited.push_back(c.getCommonName()); });
  EXPECT_EQ(visited, (std::vector<std::string>{"FULANO DE TAL:12345678909",
                                               "EMPRESA TESTE LTDA:11222333000181"}));
  // The visitor's exceptions leave through the enumeration.
  EXPECT_THROW(repository.forEachCertificate(
                   0xFF, [](const Certificate&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
}

// --- searches ---

TEST(RepositorySearchTest, FindsByFingerprintAndByIssuerAndSerial) {
  // A search by bare predicate has nothing to describe, so the message stops right after the colon
  // and space.
  ListRepository empty({});
  EXPECT_EQ(messageOf([&] { empty.find([](const Certificate&) { return true; }); }),
            "Certificate not found: ");

  ListRepository repository({"root", "issuing", "person", "company", "bmp-ca-a", "bmp-leaf"});
  const Certificate person = pkiCertificate("person");
  EXPECT_EQ(repository.findByFingerprint(person.getFingerprint()), person);

  // Builds the same fingerprint in another notation, for example "ab cd" as "AB:CD". The search
  // compares the text exactly and must miss it, quoting the text as given; only after
  // normalizeFingerprint does it match.
  std::string upper = person.getFingerprint();
  for (auto& c : upper)
    c = c == ' ' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(messageOf([&] { repository.findByFingerprint(upper); }),
            "Certificate not found: Fingerprint: " + upper);
  EXPECT_EQ(repository.findByFingerprint(normalizeFingerprint(upper)), person);

  // Serial numbers are also compared as text, including the leading zero byte that DER puts before
  // a value whose top bit is set. Thus "00 e1" finds the certificate and "e1" does not.
  const DistinguishedName issuing = pkiCertificate("issuing").getSubject();
  EXPECT_EQ(repository.findByIssuerAndSerial(issuing, "00 e1"), person);
  EXPECT_EQ(repository.findByIssuerAndSerial(issuing, pkiCertificate("company").getSerialNumber()),
            pkiCertificate("company"));
  EXPECT_EQ(messageOf([&] { repository.findByIssuerAndSerial(issuing, "e1"); }),
            "Certificate not found: Issuer: /C=BR/O=Quori Test/OU=Autoridade "
            "Certificadora/CN=Quori Test Issuing CA, "
            "Serial Number: e1");
  // The right serial under another issuer is not the certificate.
  EXPECT_THROW(repository.findByIssuerAndSerial(pkiCertificate("root").getSubject(), "00 e1"),
               CertificateNotFoundException);

  // The names of the two bmp authorities must compare as different: the leaf is found under the
  // first and not under the second, although the serial number is the same.
  const Certificate bmpLeaf = pkiCertificate("bmp-leaf");
  EXPECT_EQ(repository.findByIssuerAndSerial(pkiCertificate("bmp-ca-a").getSubject(),
                                             bmpLeaf.getSerialNumber()),
            bmpLeaf);
  EXPECT_THROW(repository.findByIssuerAndSerial(pkiCertificate("bmp-ca-b").getSubject(),
                                                bmpLeaf.getSerialNumber()),
               CertificateNotFoundException);
}

// A matching name is not enough to be the issuer, since the key must verify the signature too. In
// the second case two candidates are turned down before the third is accepted; in the third case
// the same two are all there is, and the search fails.
TEST(RepositorySearchTest, FindsTheIssuerWhoseKeyVerifies) {
  const Certificate person = pkiCertificate("person");
  const Certificate issuing = pkiCertificate("issuing");
  const struct {
    std::vector<std::string> store;
    const char* expected;  // common name of the issuer found, or the failure text
  } cases[] = {
      {{"root", "intermediate", "issuing"}, "Quori Test Issuing CA"},
      // Look-alikes with the issuer's name come first: an EC key and another RSA key.
      {{"ec-ca", "twin-ca", "issuing"}, "Quori Test Issuing CA"},
      {{"ec-ca", "twin-ca"}, "Certificate not found: Issuer not found"},
      {{"person", "company", "root"}, "Certificate not found: Issuer not found"},
      {{}, "Certificate not found: Issuer not found"},
  };
  for (const auto& c : cases) {
    ListRepository repository(c.store);
    // Success is turned into an exception carrying the common name, so found and not found both
    // arrive as one string. The certificate itself is compared first because look-alikes share the
    // issuer's name, and the name alone could not tell them apart.
    const std::string result = messageOf([&] {
      const Certificate found = repository.findIssuer(person);
      EXPECT_EQ(found, issuing);
      throw std::runtime_error(found.getCommonName());
    });
    EXPECT_EQ(result, c.expected);
  }

  // The wrong authority stands first in the store and has to be passed over; alone in the store,
  // it must not be accepted.
  ListRepository bmp({"bmp-ca-b", "bmp-ca-a"});
  EXPECT_EQ(bmp.findIssuer(pkiCertificate("bmp-leaf")), pkiCertificate("bmp-ca-a"));
  ListRepository bmpOther({"bmp-ca-b"});
  EXPECT_EQ(messageOf([&] { bmpOther.findIssuer(pkiCertificate("bmp-leaf")); }),
            "Certificate not found: Issuer not found");

  // The store holds the real root, yet a root is refused an issuer instead of being returned as
  // its own. "plain-self-signed" gets the same message although isSelfSigned is false for it, so
  // the refusal does not depend on that mark.
  ListRepository full({"root", "intermediate", "issuing"});
  for (const std::string root : {"root", "plain-self-signed", "v1-root"}) {
    EXPECT_EQ(messageOf([&] { full.findIssuer(pkiCertificate(root)); }),
              "Certificate not found: This Certificate is self-signed")
        << root;
  }
}

// --- chains ---

// The subjects of openssl's chain for a certificate, in its order.
std::vector<std::string> opensslChainSubjects(const std::string& name) {
  // The root is the one trusted certificate given here; the intermediates are only candidates for
  // the path, which is why openssl marks their lines as untrusted.
  const std::string output = oracle("openssl verify -show_chain -CAfile " + pki::pem("root") +
                                    " -untrusted " + pki::intermediates() + " " + pki::pem(name));
  std::vector<std::string> subjects;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Chain lines look like "depth=0: CN = X (untrusted)". Everything else openssl prints is
    // skipped, and the subject starts after the first colon and space.
    if (line.rfind("depth=", 0) != 0) continue;
    std::string subject = line.substr(line.find(": ") + 2);
    const std::string untrusted = " (untrusted)";
    // The root's line has no such suffix and stays whole. Comparing the sizes first also keeps the
    // unsigned subtraction from wrapping on a short subject.
    if (subject.size() > untrusted.size() &&
        subject.compare(subject.size() - untrusted.size(), untrusted.size(), untrusted) == 0) {
      subject.resize(subject.size() - untrusted.size());
    }
    subjects.push_back(subject);
  }
  return subjects;
}

// Lets openssl print the subjects of our chain as well, so both sides of the comparison use its
// name format. The same temporary file is overwritten for each certificate.
std::vector<std::string> opensslSubjects(const std::vector<Certificate>& chain) {
  TempDir dir;
  std::vector<std::string> subjects;
  for (const auto& certificate : chain) {
    writeFile(dir.file("c.pem"), certificate.toPem());
    const std::string line = oracle("openssl x509 -noout -subject -in " + dir.file("c.pem"));
    // Cuts the 8 characters of the prefix and the final newline: "subject=CN = X\n" has 15
    // characters, and 15 - 8 - 1 leaves the 6 of "CN = X".
    subjects.push_back(line.substr(std::string("subject=").size(),
                                   line.size() - std::string("subject=").size() - 1));
  }
  return subjects;
}

// The store is out of order and starts with look-alikes of the issuing authority, so the right
// order can only come from following issuers. Status 0 means the chain reached a root.
TEST(RepositoryChainTest, BuildsTheChainOpensslBuilds) {
  ListRepository repository({"ec-ca", "twin-ca", "person", "root", "issuing", "intermediate"});
  for (const std::string name : {"person", "company", "issuing"}) {
    const Repository::Chain chain = repository.getChain(pkiCertificate(name));
    EXPECT_EQ(chain.status, 0) << name;
    EXPECT_EQ(opensslSubjects(chain.certificates), opensslChainSubjects(name)) << name;
    EXPECT_EQ(chain.certificates.back(), pkiCertificate("root")) << name;
  }
  // A root is already complete: its chain is itself, once, and still counts as a success.
  const Repository::Chain root = repository.getChain(pkiCertificate("root"));
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.certificates, std::vector<Certificate>{pkiCertificate("root")});
}

// An incomplete chain is not an exception: it comes back with status 1 and the certificates found
// so far. The starting certificate is always its first element, even when the store is empty. With
// only the root in the store, "person" stays alone because the links between them are absent.
TEST(RepositoryChainTest, StopsAtAMissingIssuerOrACycle) {
  const struct {
    std::vector<std::string> store;
    const char* start;
    std::vector<std::string> chain;
  } cases[] = {
      {{"issuing", "intermediate"}, "person", {"person", "issuing", "intermediate"}},
      {{}, "person", {"person"}},
      {{"root"}, "person", {"person"}},
      // Two authorities that certify each other: the chain ends where it would repeat.
      {{"cross-a", "cross-b"}, "cross-a", {"cross-a", "cross-b"}},
      {{"cross-b", "cross-a"}, "cross-b", {"cross-b", "cross-a"}},
  };
  for (const auto& c : cases) {
    ListRepository repository(c.store);
    const Repository::Chain chain = repository.getChain(pkiCertificate(c.start));
    EXPECT_EQ(chain.status, 1) << c.start;
    std::vector<Certificate> expected;
    for (const auto& name : c.chain) expected.push_back(pkiCertificate(name));
    EXPECT_EQ(chain.certificates, expected) << c.start;
  }
}

// --- signing and decryption through the base operations ---

TEST(RepositorySigningTest, SignaturesVerifyWithOpenssl) {
  TempDir dir;
  ListRepository repository({"person", "company"});
  const std::string data = "conteúdo a assinar";
  writeFile(dir.file("data"), data);

  // sign() hashes the data before calling the primitive, so the key sees 32 bytes while openssl
  // verifies against the full data.
  const Bytes signature =
      repository.sign(Bytes(data.begin(), data.end()), pkiCertificate("person"), "SHA256");
  writeFile(dir.file("sig"), std::string(signature.begin(), signature.end()));
  EXPECT_EQ(oracle("openssl dgst -sha256 -verify " + pki::publicKeyPem("person") + " -signature " +
                   dir.file("sig") + " " + dir.file("data")),
            "Verified OK\n");
  // An ASSERT, because the next line indexes the vector and must not run when it is empty.
  ASSERT_EQ(repository.signedInputs.size(), 1u);
  EXPECT_EQ(repository.signedInputs[0].size(), 32u);

  // A digest signed as it is.
  const Bytes digest =
      computeDigest(reinterpret_cast<const unsigned char*>(data.data()), data.size(), "SHA1");
  // The digest must reach the key unhashed; hashing it again would make openssl's check against
  // the original data fail.
  const Bytes digestSignature = repository.signDigest(digest, pkiCertificate("person"), "SHA1");
  writeFile(dir.file("sig1"), std::string(digestSignature.begin(), digestSignature.end()));
  EXPECT_EQ(oracle("openssl dgst -sha1 -verify " + pki::publicKeyPem("person") + " -signature " +
                   dir.file("sig1") + " " + dir.file("data")),
            "Verified OK\n");
  EXPECT_EQ(repository.signedNames.back(), "SHA1");
  EXPECT_EQ(repository.signedInputs.back(), digest);

  // Without a digest name the data itself goes to the key.
  const Bytes raw(data.begin(), data.end());
  // The data has to fit into one RSA block together with at least 11 bytes of padding, which this
  // short text does. Verifyrecover then prints the content of the signature, here the text itself
  // and not a digest.
  const Bytes rawSignature =
      repository.signData(raw, repository.getPrivateKey(pkiCertificate("person")), "");
  EXPECT_EQ(repository.signedInputs.back(), raw);
  writeFile(dir.file("sig2"), std::string(rawSignature.begin(), rawSignature.end()));
  EXPECT_EQ(oracle("openssl pkeyutl -verifyrecover -pubin -inkey " + pki::publicKeyPem("person") +
                   " -in " + dir.file("sig2")),
            data);
  // The lower-case name is accepted too, and the 20 recorded bytes show that hashing took place.
  repository.signData(raw, repository.getPrivateKey(pkiCertificate("person")), "sha1");
  EXPECT_EQ(repository.signedInputs.back().size(), 20u);
}

// openssl encrypts with the public key from the certificate, using its default PKCS#1 padding, the
// same that decryptWithKey sets.
TEST(RepositorySigningTest, DecryptsWhatOpensslEncryptedForTheCertificate) {
  TempDir dir;
  writeFile(dir.file("plain"), "segredo");
  oracle("openssl pkeyutl -encrypt -certin -inkey " + pki::pem("company") + " -in " +
         dir.file("plain") + " -out " + dir.file("cipher"));
  const std::string cipher = readFile(dir.file("cipher"));
  ListRepository repository({"company"});
  const Bytes plain =
      repository.decrypt(Bytes(cipher.begin(), cipher.end()), pkiCertificate("company"));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "segredo");
}

TEST(RepositorySigningTest, WrapsFailuresWithTheirContext) {
  // "root" is in the store but getPrivateKey has no key for it, so the first three calls fail at
  // the key lookup, before signHash or decryptWithKey.
  ListRepository repository({"person", "root"});
  const Certificate root = pkiCertificate("root");
  const Bytes data{'x'};
  // No key for the certificate.
  EXPECT_EQ(messageOf([&] { repository.sign(data, root, "SHA256"); }),
            "Error at signing: Certificate not found: Fingerprint: " + root.getFingerprint());
  EXPECT_EQ(messageOf([&] { repository.signDigest(data, root, "SHA256"); }),
            "Error at signing: Certificate not found: Fingerprint: " + root.getFingerprint());
  EXPECT_EQ(messageOf([&] { repository.decrypt(data, root); }),
            "Error at decrypting: Certificate not found: Fingerprint: " + root.getFingerprint());
  // An unknown digest name.
  EXPECT_EQ(messageOf([&] { repository.sign(data, pkiCertificate("person"), "SHA999"); }),
            "Error at signing: Invalid option for hash");

  // A failure of the expected class passes as it is; others get the context.
  const Certificate person = pkiCertificate("person");
  // The hook throws from inside the primitive. The prefix appears once in the result, which shows
  // that an exception already of the operation's class is not wrapped a second time.
  repository.failure = [] { throw SignatureException("token removed"); };
  EXPECT_EQ(messageOf([&] { repository.sign(data, person, "SHA256"); }),
            "Error at signing: token removed");
  repository.failure = [] { throw DecryptionException("bad padding"); };
  EXPECT_EQ(messageOf([&] { repository.decrypt(data, person); }),
            "Error at decrypting: bad padding");
  repository.failure = [] { throw std::runtime_error("device error"); };
  // The same runtime_error takes the class of the operation it interrupted: SignatureException for
  // signing, DecryptionException for decryption.
  EXPECT_THROW(repository.signDigest(data, person, "SHA256"), SignatureException);
  EXPECT_THROW(repository.decrypt(data, person), DecryptionException);
  // What is no standard exception passes unchanged.
  repository.failure = [] { throw 42; };
  EXPECT_THROW(repository.sign(data, person, "SHA256"), int);
}

}  // namespace
