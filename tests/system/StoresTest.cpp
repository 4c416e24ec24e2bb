// Finding, enumerating, installing and chaining the certificates of the
// stores, checked against what quori-certstore lists and openssl verifies.
#include "SystemTestSupport.h"

#include "SignerTestSupport.h"
#include "support/TestPki.h"

#include "platform/CertStore.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/StoreMask.h"
#include "signer/SystemRepository.h"

#include <algorithm>
#include <ctime>

namespace system_test {
namespace {

using quori::signer::CertificateNotFoundException;
using quori::signer::Repository;
using quori::signer::SystemRepository;
using quori::test::shellWord;

// ---- Enumeration by store mask ----

struct MaskCase {
  // Chooses both stores and kinds of certificate; the seeds in SetUp and the case list below
  // together show what each bit brings in.
  unsigned mask;
  std::vector<std::string> expected;  // in any order; repeats count
};

// GoogleTest finds this function through the argument's type and uses it to show a failing case by
// its mask instead of the raw bytes of the struct.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << "mask 0x" << std::hex << c.mask; }

// Serves the TEST_P cases and the plain TEST_F tests below alike. The latter have no parameter, so
// neither they nor SetUp may call GetParam.
class EnumerationTest : public SystemStoreTest, public ::testing::WithParamInterface<MaskCase> {
 protected:
  void SetUp() override {
    // The overlaps are deliberate: intermediate is in MY and CA, root in CA and ROOT. They tell a
    // certificate counted once per store from one that a store's filter drops.
    seed("MY", {"person", "intermediate"});
    seed("AddressBook", {"company"});
    seed("CA", {"intermediate", "issuing", "root"});
    seed("ROOT", {"root", "plain-self-signed"});
  }
};

TEST_P(EnumerationTest, VisitsTheStoresTheMaskSelectsThroughTheMaskFilter) {
  SystemRepository repository;
  std::vector<std::string> visited;
  repository.forEachCertificate(GetParam().mask, [&](const Certificate& certificate) {
    visited.push_back(pkiNameOf(certificate));
  });
  std::vector<std::string> expected = GetParam().expected;
  // The order of the visits is not part of what is checked, so both lists are sorted. They stay
  // vectors because a set would hide a certificate visited twice, which mask 0x21 expects.
  std::sort(visited.begin(), visited.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(visited, expected);
}

// A combined mask can give more than its bits do one by one. 0x01 gives person and 0x20 gives the
// intermediate of CA, but 0x21 also brings the intermediate of MY, since now both its store and
// its kind are selected. That is why 0xFF expects seven visits with intermediate twice, while
// 0xF0, which leaves MY out, expects four.
INSTANTIATE_TEST_SUITE_P(
    Masks, EnumerationTest,
    ::testing::Values(
        MaskCase{0x01, {"person"}},   // MY, end entities only
        MaskCase{0x02, {"company"}},  // AddressBook
        MaskCase{0x03, {"person", "company"}},
        MaskCase{0x10, {"issuing"}},                                 // CA, may not issue CAs
        MaskCase{0x20, {"intermediate"}},                            // CA, may issue CAs
        MaskCase{0x21, {"person", "intermediate", "intermediate"}},  // in MY and in CA: twice
        MaskCase{0x40, {"root", "plain-self-signed"}},               // in CA and ROOT: once
        MaskCase{0x80, {}},
        MaskCase{0xF0, {"issuing", "intermediate", "root", "plain-self-signed"}},
        MaskCase{0xFF,
                 {"person", "intermediate", "company", "issuing", "intermediate", "root",
                  "plain-self-signed"}}));

TEST_F(EnumerationTest, StopEndsTheEnumerationAtTheFirstCertificateOfTheFirstStore) {
  SystemRepository repository;
  std::vector<std::string> visited;
  // Unlike forEachCertificate, the callback of enumerateCertificates answers whether to go on.
  // STOP must end the remaining stores too, not just the current one.
  repository.enumerateCertificates(0xFF, [&](const Certificate& certificate) {
    visited.push_back(pkiNameOf(certificate));
    return Repository::Then::STOP;
  });
  ASSERT_EQ(visited.size(), 1u);
  // Two certificates were seeded into MY and the order inside a store is left open, so either may
  // come first. Neither company nor issuing would do, as they are in later stores.
  EXPECT_TRUE(visited[0] == "person" || visited[0] == "intermediate") << visited[0];  // from MY
}

TEST_F(EnumerationTest, AnEmptyHomeHasEmptyStores) {
  quori::test::TempDir empty;
  quori::test::ScopedEnvironment environment;
  // SetUp has already filled home_, so HOME is moved to a fresh folder. This comes before the
  // repository is built, so the result does not depend on when the repository reads HOME.
  environment.set("HOME", empty.path());
  SystemRepository repository;
  int visits = 0;
  repository.forEachCertificate(0xFF, [&](const Certificate&) { ++visits; });
  EXPECT_EQ(visits, 0);
}

// ---- Look-ups ----

class LookUpTest : public SystemStoreTest {
 protected:
  void SetUp() override {
    seed("MY", {"person"});
    seed("AddressBook", {"company"});
    seed("CA", {"issuing", "intermediate"});
    seed("ROOT", {"root"});
  }
  // Built before SetUp runs but after the base class constructor has set HOME. The look-ups
  // therefore also show that certificates added after construction are found.
  SystemRepository repository_;
};

TEST_F(LookUpTest, FindsByFingerprintInEveryStore) {
  // One certificate from each of MY, AddressBook, CA and ROOT, so a store left out of the search
  // fails under its own name.
  for (const char* name : {"person", "company", "issuing", "root"}) {
    EXPECT_EQ(pkiNameOf(repository_.findByFingerprint(pki(name).getFingerprint())), name);
  }
  // Again, from what the previous look-ups kept.
  EXPECT_EQ(pkiNameOf(repository_.findByFingerprint(pki("root").getFingerprint())), "root");
  EXPECT_EQ(pkiNameOf(repository_.findByFingerprint(pki("person").getFingerprint())), "person");
}

TEST_F(LookUpTest, AFingerprintInNoStoreIsNotFound) {
  // Four ways to miss: a well-formed fingerprint that was not seeded, an empty text, one far too
  // short and one that is not hexadecimal. Malformed input must end in the same exception as an
  // absent certificate, with the text repeated unchanged in the message.
  for (const std::string& fingerprint : {pki("expired").getFingerprint(), std::string(),
                                         std::string("00 11 22"), std::string("not hexadecimal")}) {
    try {
      repository_.findByFingerprint(fingerprint);
      // Records the failure without leaving the test, so the remaining fingerprints are still
      // tried.
      ADD_FAILURE() << "found " << fingerprint;
    } catch (const CertificateNotFoundException& e) {
      EXPECT_EQ(std::string(e.what()), "Certificate not found: Fingerprint: " + fingerprint);
    }
  }
}

TEST_F(LookUpTest, FindsByIssuerAndSerial) {
  const Certificate person = pki("person");
  // The serial is written as the bytes of its DER integer. The top bit of e1 is set, so a leading
  // 00 keeps the number positive and belongs to the text.
  EXPECT_EQ(pkiNameOf(repository_.findByIssuerAndSerial(person.getIssuer(), "00 e1")), "person");
  // The right issuer with a wrong serial, then the right serial with a wrong issuer: a match on
  // one half alone must not count.
  EXPECT_THROW(repository_.findByIssuerAndSerial(person.getIssuer(), "00 e2"),
               CertificateNotFoundException);
  EXPECT_THROW(repository_.findByIssuerAndSerial(pki("root").getSubject(), "00 e1"),
               CertificateNotFoundException);
}

TEST_F(LookUpTest, ClonesShareTheStores) {
  // The clone is asked for something from AddressBook and for an issuer from CA, neither of which
  // was looked up through the original before.
  const auto clone = repository_.clone();
  EXPECT_EQ(pkiNameOf(clone->findByFingerprint(pki("company").getFingerprint())), "company");
  EXPECT_EQ(pkiNameOf(clone->findIssuer(pki("person"))), "issuing");
}

// ---- Installation ----

class InstallTest : public SystemStoreTest {};

TEST_F(InstallTest, EachKindGoesToItsStoreOnceAndADuplicateGivesFalse) {
  struct Case {
    const char* name;
    const char* store;
  };
  // The certificate alone decides the store, as installCertificate is given no store name. The two
  // self-signed entries show that being self-signed is not enough for ROOT.
  const Case cases[] = {
      {"company", "AddressBook"},         // end entity of another person
      {"self-signed-ee", "AddressBook"},  // self-signed, but cA false
      {"issuing", "CA"},
      {"intermediate", "CA"},
      {"root", "ROOT"},
      {"plain-self-signed", "ROOT"},  // self-issued without CA marks
  };
  SystemRepository repository;
  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(repository.installCertificate(pki(c.name)));
    // The second installation of the same certificate reports false instead of throwing, and the
    // comparison after the loop shows that it added no entry to another store.
    EXPECT_FALSE(repository.installCertificate(pki(c.name)));
    // getFingerprint separates the bytes with blanks while quori-certstore lists them without, so
    // the blanks go before the two are compared.
    std::string compact = pki(c.name).getFingerprint();
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
    expected.insert(std::string(c.store) + " " + compact);
  }
  // Equality with the whole listing also rules out a certificate that landed in a second store
  // besides the expected one.
  EXPECT_EQ(storeContents(), expected);
  // A second repository, as a later host would, finds them there.
  SystemRepository later;
  EXPECT_FALSE(later.installCertificate(pki("company")));
  EXPECT_EQ(pkiNameOf(later.findByFingerprint(pki("issuing").getFingerprint())), "issuing");
}

TEST_F(InstallTest, AnEndEntityWithoutAKeyPairIsNotPersonal) {
  SystemRepository repository;
  ASSERT_TRUE(repository.installCertificate(pki("person")));
  // listedWithKey gives false for a certificate listed without a key and also for one that is not
  // listed, so the personal store is counted separately below.
  EXPECT_FALSE(listedWithKey("AddressBook", pki("person")));
  int personal = 0;
  repository.forEachCertificate(quori::signer::STORE_PERSONAL,
                                [&](const Certificate&) { ++personal; });
  EXPECT_EQ(personal, 0);
}

TEST_F(InstallTest, AStoreThatCannotBeWrittenIsAnAdditionError) {
  // The store folder's place is taken by a file.
  quori::test::writeFile(home_.path() + "/.quori-signer", "not a folder");
  SystemRepository repository;
  try {
    repository.installCertificate(pki("root"));
    FAIL() << "installed";
  } catch (const quori::signer::CertificateAdditionException& e) {
    // rfind with position 0 can match only at the start, so this tests for a prefix. The next
    // check wants the name of the failing call somewhere in the message.
    EXPECT_EQ(std::string(e.what()).rfind("Error at adding certificate: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("(CertOpenSystemStore)"), std::string::npos) << e.what();
  }
}

// ---- Chains ----

struct ChainCase {
  // Also becomes part of the test's name through the lambda at the end, so it must be unique and
  // hold only letters, digits and underscores.
  const char* title;
  const char*
      certificate;    // test PKI name; "person-bad-signature" is person with a damaged signature
  const char* store;  // where the certificate is ("" in no store, like a token's)
  std::vector<std::string> intermediates;  // seeded into CA
  // The cases use 0 for a good chain, 1 for a missing issuer, 2 for an expired certificate and 999
  // for a signature that does not verify.
  std::int32_t status;
  std::vector<std::string> chain;
  std::time_t at;              // 0: now
  std::string opensslVerdict;  // what `openssl verify` says of the same chain
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.title; }

class ChainTest : public SystemStoreTest, public ::testing::WithParamInterface<ChainCase> {
 protected:
  // The clock setting outlives the fixture object. Resetting it here, which happens even after a
  // failed check, keeps the 2040 date away from later tests.
  void TearDown() override { platform::setChainClockForTesting(std::nullopt); }

  Certificate subject() {
    const ChainCase& c = GetParam();
    if (std::string(c.certificate) != "person-bad-signature") return pki(c.certificate);
    Bytes der = pki("person").toDer();
    // The signature value comes last in a DER certificate, so flipping one bit leaves the
    // structure, names and lengths intact. The certificate still parses and its issuer is still
    // found; only the verification fails.
    der.back() ^= 0x01;  // the last byte of the signature value
    return Certificate(der.data(), der.size());
  }
};

TEST_P(ChainTest, StatusAndCertificatesAgreeWithOpenssl) {
  const ChainCase& c = GetParam();
  seed("ROOT", {"root"});
  seed("CA", c.intermediates);
  const Certificate certificate = subject();
  const std::string pem = writeWork("subject.pem", toBytes(certificate.toPem()));
  // An empty store name skips this step, so the repository must build the chain from the
  // certificate it is handed, without finding it in a store.
  if (*c.store) certstore({"add", c.store, pem});
  // Affects this process only. The openssl child process gets the same moment through -attime
  // below.
  if (c.at) platform::setChainClockForTesting(c.at);

  SystemRepository repository;
  const Repository::Chain chain = repository.getChain(certificate);
  EXPECT_EQ(chain.status, c.status);
  std::vector<std::string> names = pkiNamesOf(chain.certificates);
  // The damaged certificate has a fingerprint of its own, so pkiNamesOf calls it "?". Its case
  // name is put in only if the first element really is the certificate under test; otherwise the
  // comparison fails.
  if (!chain.certificates.empty() && chain.certificates[0] == certificate) names[0] = c.certificate;
  EXPECT_EQ(names, c.chain);

  std::string untrusted;
  for (const std::string& name : c.intermediates)
    untrusted += " -untrusted " + shellWord(quori::test::pki::pem(name));
  std::string output;
  // The exit status is not looked at because several cases expect openssl to refuse. Root is the
  // only anchor and the intermediates are merely offered, which mirrors the ROOT and CA stores
  // seeded above.
  quori::test::shell("openssl verify -CAfile " + shellWord(quori::test::pki::pem("root")) +
                         untrusted + (c.at ? " -attime " + std::to_string(c.at) : std::string()) +
                         " " + shellWord(pem),
                     &output);
  EXPECT_NE(output.find(c.opensslVerdict), std::string::npos) << output;
}

constexpr std::time_t k2040 =
    2208988800;  // 2040-01-01: the person's certificate expired, the CAs not
const std::vector<std::string> kIntermediates{"issuing", "intermediate"};

INSTANTIATE_TEST_SUITE_P(
    Statuses, ChainTest,
    ::testing::Values(ChainCase{"complete",
                                "person",
                                "MY",
                                kIntermediates,
                                0,
                                {"person", "issuing", "intermediate", "root"},
                                0,
                                ": OK"},
                      ChainCase{"certificate_of_no_store",
                                "person",
                                "",
                                kIntermediates,
                                0,
                                {"person", "issuing", "intermediate", "root"},
                                0,
                                ": OK"},
                      ChainCase{"root", "root", "", {}, 0, {"root"}, 0, ": OK"},
                      ChainCase{"issuer_missing",
                                "person",
                                "AddressBook",
                                {},
                                1,
                                {"person"},
                                0,
                                "unable to get local issuer certificate"},
                      ChainCase{"expired",
                                "expired",
                                "AddressBook",
                                kIntermediates,
                                2,
                                {"expired", "issuing", "intermediate", "root"},
                                0,
                                "certificate has expired"},
                      ChainCase{"expired_by_the_clock",
                                "person",
                                "MY",
                                kIntermediates,
                                2,
                                {"person", "issuing", "intermediate", "root"},
                                k2040,
                                "certificate has expired"},
                      ChainCase{"bad_signature",
                                "person-bad-signature",
                                "",
                                kIntermediates,
                                999,
                                {"person-bad-signature", "issuing", "intermediate", "root"},
                                0,
                                "certificate signature failure"}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace system_test
