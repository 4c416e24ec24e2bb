// Chain building, compared with `openssl verify` over the same certificates:
// status 0 (valid), 1 (issuer missing), 2 (not valid at that time) and the
// rest, for certificates of the stores, of no store and of a PKCS#12 import.
#include "CertStoreTestSupport.h"

#include <ctime>
#include <regex>

using namespace certstore_test;
using quori::test::readFile;
using quori::test::shell;
using quori::test::writeFile;

namespace {

// Seconds in a day. The cases below shift the time of the check by it: two days back falls before
// the leaf's validity, 400 days ahead falls after it.
constexpr std::time_t kDay = 24 * 60 * 60;

// The status the repository derives from a chain's errors.
int statusOf(DWORD errors) {
  // The whole error word is compared, not single bits, so a chain with two errors at once, say
  // expired and incomplete, matches neither 2 nor 1 and ends as 999.
  if (errors == 0) return 0;
  if (errors == CERT_TRUST_IS_NOT_TIME_VALID) return 2;
  if (errors == CERT_TRUST_IS_PARTIAL_CHAIN) return 1;
  return 999;
}

// The same status from openssl verify's answer.
int opensslStatus(const std::string& output, int exitStatus) {
  // An exit status of 0 means verified, so the output is searched for an error number only after a
  // failure.
  if (exitStatus == 0) return 0;
  std::smatch match;
  // Output without an error number, as when the command itself could not run, gives -1. statusOf
  // cannot return that value, so the comparison fails instead of passing by chance.
  if (!std::regex_search(output, match, std::regex("error (\\d+) at"))) return -1;
  const int error = std::stoi(match[1]);
  if (error == 20 || error == 2) return 1;  // unable to get (local) issuer certificate
  if (error == 9 || error == 10) return 2;  // not yet valid, expired
  // An untrusted self-signed certificate (openssl's errors 18 and 19) ends here, and so does
  // CERT_TRUST_IS_UNTRUSTED_ROOT in statusOf, which makes the two agree on 999.
  return 999;
}

// What a test needs of a chain, copied out so that it outlives the chain context. When no chain
// came back, errors stays 0 and thumbprints stays empty, so errors alone does not prove that a
// chain was built.
struct ChainResult {
  DWORD errors = 0;
  std::vector<std::string> thumbprints;
};

// Builds the chain and reduces it to its error bits and the SHA-1 thumbprints of its elements. A
// null time judges the chain at the present moment, or at the one set through
// setChainClockForTesting. The additional store is one more place to look for issuers.
ChainResult chainOf(PCCERT_CONTEXT certificate, const FILETIME* time,
                    HCERTSTORE additional = nullptr) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  // No usage identifiers are listed, so the chain is not asked to serve a particular purpose.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ChainResult result;
  EXPECT_TRUE(
      CertGetCertificateChain(nullptr, certificate, time, additional, &para, 0, nullptr, &chain))
      << std::hex << GetLastError();
  // EXPECT_TRUE records a failure but goes on, so a null chain has to be caught before it is
  // dereferenced.
  if (!chain) return result;
  result.errors = chain->TrustStatus.dwErrorStatus;
  // One simple chain is expected, and its status must equal that of the whole context, so the
  // tests can look at a single value.
  EXPECT_EQ(chain->cChain, 1u);
  EXPECT_EQ(chain->rgpChain[0]->TrustStatus.dwErrorStatus, result.errors);
  // Element 0 is the certificate asked about and each next one is its issuer. The order is kept,
  // so comparing the vectors also checks the path. The hash is taken over the encoded bytes, as
  // for the fixtures.
  for (DWORD i = 0; i < chain->rgpChain[0]->cElement; ++i) {
    PCCERT_CONTEXT element = chain->rgpChain[0]->rgpElement[i]->pCertContext;
    result.thumbprints.push_back(sha1Hex(std::string(
        reinterpret_cast<const char*>(element->pbCertEncoded), element->cbCertEncoded)));
  }
  // The element contexts belong to the chain, so it is freed only after their bytes have been
  // hashed.
  CertFreeCertificateChain(chain);
  return result;
}

FILETIME fileTimeOf(std::time_t t) {
  // A FILETIME counts steps of 100 ns from 1601, and 11644473600 is the number of seconds from
  // there to 1970. For t = 0 this gives 116444736000000000 ticks, split below into the low half
  // 0xD53E8000 and the high half 0x019DB1DE.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t) + 11644473600ULL) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

class ChainTest : public CertStoreTest {
 protected:
  // Stores a fixture certificate, named without its extension, through a handle that is closed
  // again on return. The chain builder therefore has to find the certificate in the store itself,
  // not through a handle the test still holds.
  void put(const char* store, const char* certificate) {
    StoreHandle handle = openStore(store);
    addCertificate(handle.get(), fixtureBytes(std::string(certificate) + ".der"));
  }
};

// Each case is checked twice: against the errors and path written in the table, and against
// openssl's verdict on the same certificates at the same second.
TEST_F(ChainTest, StatusesAgreeWithOpensslVerify) {
  // Read once, so that all cases and both checkers use the same base time even if the loop runs
  // across a second boundary.
  const std::time_t now = std::time(nullptr);
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> stores;  // store, certificate
    const char* certificate;
    std::time_t at;
    DWORD errors;
    // Fixture names from the certificate upwards. With a missing issuer the chain holds what was
    // found up to the gap, here the certificate alone.
    std::vector<const char*> chain;
  } cases[] = {
      {"complete", {{"ROOT", "root"}, {"CA", "inter"}}, "leaf", now, 0, {"leaf", "inter", "root"}},
      {"intermediate in the personal store",
       {{"ROOT", "root"}, {"MY", "inter"}},
       "leaf",
       now,
       0,
       {"leaf", "inter", "root"}},
      {"intermediate missing",
       {{"ROOT", "root"}},
       "leaf",
       now,
       CERT_TRUST_IS_PARTIAL_CHAIN,
       {"leaf"}},
      {"issuer in no store",
       {{"ROOT", "root"}, {"CA", "inter"}},
       "orphan",
       now,
       CERT_TRUST_IS_PARTIAL_CHAIN,
       {"orphan"}},
      {"expired",
       {{"ROOT", "root"}, {"CA", "inter"}},
       "leaf",
       now + 400 * kDay,
       CERT_TRUST_IS_NOT_TIME_VALID,
       {"leaf", "inter", "root"}},
      {"not yet valid",
       {{"ROOT", "root"}, {"CA", "inter"}},
       "leaf",
       now - 2 * kDay,
       CERT_TRUST_IS_NOT_TIME_VALID,
       {"leaf", "inter", "root"}},
      {"root not trusted",
       {{"CA", "root"}, {"CA", "inter"}},
       "leaf",
       now,
       CERT_TRUST_IS_UNTRUSTED_ROOT,
       {"leaf", "inter", "root"}},
      {"self-signed, not trusted", {}, "self", now, CERT_TRUST_IS_UNTRUSTED_ROOT, {"self"}},
      {"self-signed, trusted", {{"ROOT", "self"}}, "self", now, 0, {"self"}},
  };
  for (const auto& c : cases) {
    // A fresh HOME for each case, since certificates put into the stores by one case would
    // otherwise complete the chains of the next.
    quori::test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    // The same certificates as PEM for openssl. What lies in "ROOT" becomes a trust anchor and the
    // rest becomes untrusted helpers, so a root placed in "CA" is found but not trusted.
    std::string anchors, intermediates;
    for (const auto& [store, certificate] : c.stores) {
      put(store, certificate);
      (std::string(store) == "ROOT" ? anchors : intermediates) +=
          readFile(fixture(std::string(certificate) + ".pem"));
    }
    writeFile(file("anchors.pem"), anchors);
    writeFile(file("intermediates.pem"), intermediates);

    const std::string der = fixtureBytes(std::string(c.certificate) + ".der");
    // This context is made from the bytes alone and belongs to no store, so the issuers must come
    // from the stores under HOME.
    ContextHandle certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size())));
    const FILETIME at = fileTimeOf(c.at);
    const ChainResult result = chainOf(certificate.get(), &at);
    EXPECT_EQ(result.errors, c.errors) << c.name;
    std::vector<std::string> expected;
    for (const char* name : c.chain)
      expected.push_back(sha1Hex(fixtureBytes(std::string(name) + ".der")));
    EXPECT_EQ(result.thumbprints, expected) << c.name;

    // The machine's own trusted certificates are shut out, as they could change the verdict, and
    // -attime sets the same moment as the FILETIME above.
    std::string command = "openssl verify -no-CApath -no-CAstore -attime " + std::to_string(c.at);
    // Without anchors the default CA file has to be switched off explicitly, because openssl would
    // load it when no -CAfile is given.
    command += anchors.empty() ? " -no-CAfile" : " -CAfile " + file("anchors.pem");
    if (!intermediates.empty()) command += " -untrusted " + file("intermediates.pem");
    command += " " + fixture(std::string(c.certificate) + ".pem");
    std::string output;
    const int exitStatus = shell(command, &output);
    // Compares the two verdicts on the shared scale. In the expired case
    // CERT_TRUST_IS_NOT_TIME_VALID gives 2, and so does openssl's error 10.
    EXPECT_EQ(statusOf(result.errors), opensslStatus(output, exitStatus)) << c.name << "\n"
                                                                          << output;
  }
}

// Takes the same leaf from three places in turn: a named store, an imported archive and no store
// at all. "ROOT" stays filled throughout, so what varies is where the intermediate can be found.
TEST_F(ChainTest, CertificateOfAStoreOrOfAnImportFindsItsIssuers) {
  put("ROOT", "root");
  put("CA", "inter");
  const std::vector<std::string> full = {sha1Hex(fixtureBytes("leaf.der")),
                                         sha1Hex(fixtureBytes("inter.der")),
                                         sha1Hex(fixtureBytes("root.der"))};
  {
    // The leaf sits in a store that holds none of its issuers, so both have to come from "CA" and
    // "ROOT".
    StoreHandle book = openStore("AddressBook");
    ContextHandle leaf = addCertificate(book.get(), fixtureBytes("leaf.der"));
    const ChainResult result = chainOf(leaf.get(), nullptr);
    EXPECT_EQ(result.errors, 0u);
    EXPECT_EQ(result.thumbprints, full);
  }
  // An archive brings its own intermediate: with "CA" emptied, the imported
  // store still completes the chain.
  StoreHandle ca = openStore("CA");
  // CertDeleteCertificateFromStore frees the context it is given, even when it fails. release()
  // gives up ownership first, as the owner would otherwise free it a second time.
  ASSERT_TRUE(
      CertDeleteCertificateFromStore(findBySha1(ca.get(), fixtureBytes("inter.der")).release()));
  StoreHandle imported = importPfx("leaf.p12", u"leaf-secret");
  // The leaf must be looked up in the imported store, because its context leads the chain builder
  // to the intermediate lying beside it.
  ContextHandle leaf = findBySha1(imported.get(), fixtureBytes("leaf.der"));
  EXPECT_EQ(chainOf(leaf.get(), nullptr).thumbprints, full);
  // The additional store does the same for a certificate of no store.
  const std::string der = fixtureBytes("leaf.der");
  ContextHandle loose(CertCreateCertificateContext(X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()),
                                                   static_cast<DWORD>(der.size())));
  // The counter-check: with "CA" empty and no additional store, the same leaf stops at the gap.
  // The full chain on the next line is thus owed to the imported store.
  EXPECT_EQ(chainOf(loose.get(), nullptr).errors, CERT_TRUST_IS_PARTIAL_CHAIN);
  EXPECT_EQ(chainOf(loose.get(), nullptr, imported.get()).thumbprints, full);
}

// Issuers are found in "CA" and "MY" wherever the certificate itself is
// stored, the store it was enumerated from included.
TEST_F(ChainTest, IssuersInEitherStoreCompleteTheChain) {
  // Put in once for all cases, since the clean-up at the end of each round leaves "ROOT" alone.
  put("ROOT", "root");
  const std::vector<std::string> full = {sha1Hex(fixtureBytes("leaf.der")),
                                         sha1Hex(fixtureBytes("inter.der")),
                                         sha1Hex(fixtureBytes("root.der"))};
  const struct {
    const char* leafStore;
    const char* issuerStore;
  } cases[] = {{"MY", "MY"}, {"MY", "CA"}, {"CA", "MY"}, {"CA", "CA"}, {"AddressBook", "MY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.leafStore) + " with its issuer in " + c.issuerStore);
    put(c.issuerStore, "inter");
    put(c.leafStore, "leaf");
    StoreHandle store = openStore(c.leafStore);
    // Looked up again through a new handle, so that the context is one read from the store and not
    // the one returned when it was added.
    ContextHandle leaf = findBySha1(store.get(), fixtureBytes("leaf.der"));
    ASSERT_TRUE(leaf);
    const ChainResult result = chainOf(leaf.get(), nullptr);
    EXPECT_EQ(result.errors, 0u);
    EXPECT_EQ(result.thumbprints, full);
    // Both stores are emptied before the next round, as a leftover intermediate would complete a
    // chain that should depend on issuerStore. When both names are equal, as for "MY" and "MY",
    // the second pass finds nothing and the null check skips the deletion.
    for (const char* name : {c.leafStore, c.issuerStore}) {
      StoreHandle emptied = openStore(name);
      for (const char* fixtureName : {"leaf.der", "inter.der"}) {
        if (ContextHandle found = findBySha1(emptied.get(), fixtureBytes(fixtureName))) {
          ASSERT_TRUE(CertDeleteCertificateFromStore(found.release()));
        }
      }
    }
  }
}

TEST_F(ChainTest, SystemTrustedRootsAreAnchorsButNotPartOfRoot) {
  // The system's roots folder, in OpenSSL's hashed layout, holding the test root.
  quori::test::TempDir systemRoots;
  // The subject hash is the file name under which OpenSSL looks up a certificate in such a folder.
  const std::string hash = mustRun("openssl x509 -noout -subject_hash -in " + fixture("root.pem"));
  // The first eight characters are the hash in hex, and cutting there drops the line break of the
  // output. The suffix .0 marks the first certificate with that hash.
  mustRun("cp " + fixture("root.pem") + " " + systemRoots.path() + "/" + hash.substr(0, 8) + ".0");
  ::setenv("SSL_CERT_DIR", systemRoots.path().c_str(), 1);
  // "ROOT" is left empty on purpose, so that trust can come from the system folder alone.
  put("CA", "inter");
  const std::string der = fixtureBytes("leaf.der");
  ContextHandle leaf(CertCreateCertificateContext(X509_ASN_ENCODING,
                                                  reinterpret_cast<const BYTE*>(der.data()),
                                                  static_cast<DWORD>(der.size())));
  // This must run while SSL_CERT_DIR still points to the test folder, hence before the variable is
  // removed.
  const ChainResult result = chainOf(leaf.get(), nullptr);
  ::unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(result.errors, 0u);
  EXPECT_EQ(result.thumbprints.size(), 3u);
  StoreHandle root = openStore("ROOT");
  // The system's root anchored the chain above, yet listing "ROOT" must not show it.
  EXPECT_TRUE(thumbprintsIn(root.get()).empty());
  // With the variable gone the same leaf has no anchor any more, which shows that the folder
  // supplied it and that the earlier success was not remembered.
  EXPECT_EQ(chainOf(leaf.get(), nullptr).errors, CERT_TRUST_IS_PARTIAL_CHAIN);
}

TEST_F(ChainTest, NowCanBeFixedForTests) {
  put("ROOT", "root");
  put("CA", "inter");
  StoreHandle my = openStore("MY");
  ContextHandle leaf = addCertificate(my.get(), fixtureBytes("leaf.der"));
  EXPECT_EQ(chainOf(leaf.get(), nullptr).errors, 0u);
  // Moves the present 400 days ahead for calls that pass no time. The override stays until it is
  // taken back.
  platform::setChainClockForTesting(std::time(nullptr) + 400 * kDay);
  EXPECT_EQ(chainOf(leaf.get(), nullptr).errors, CERT_TRUST_IS_NOT_TIME_VALID);
  // The checks above are EXPECTs, which do not leave the test, so this reset is reached even when
  // one fails. A clock left shifted would reach into later checks that pass no time.
  platform::setChainClockForTesting(std::nullopt);
  EXPECT_EQ(chainOf(leaf.get(), nullptr).errors, 0u);
}

TEST_F(ChainTest, RequestsOutsideWhatIsBuiltAreRefused) {
  const std::string der = fixtureBytes("leaf.der");
  ContextHandle leaf(CertCreateCertificateContext(X509_ASN_ENCODING,
                                                  reinterpret_cast<const BYTE*>(der.data()),
                                                  static_cast<DWORD>(der.size())));
  // A writable array, because the usage list holds non-const char pointers and a string literal
  // cannot be passed there.
  char serverAuth[] = "1.3.6.1.5.5.7.3.1";
  char* usages[] = {serverAuth};
  CERT_CHAIN_PARA withUsage{};
  withUsage.cbSize = sizeof withUsage;
  withUsage.RequestedUsage.Usage = CERT_ENHKEY_USAGE{1, usages};
  CERT_CHAIN_PARA plain{};
  plain.cbSize = sizeof plain;
  // Any non-null address will do as an engine here, as the call is expected to refuse it.
  int engine = 0;
  // Starts as a non-null value that is no valid pointer, so the null check after the call proves
  // that the output was cleared on failure.
  PCCERT_CHAIN_CONTEXT chain = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(1);
  EXPECT_FALSE(CertGetCertificateChain(nullptr, leaf.get(), nullptr, nullptr, &withUsage, 0,
                                       nullptr, &chain));
  EXPECT_EQ(chain, nullptr);
  EXPECT_FALSE(
      CertGetCertificateChain(&engine, leaf.get(), nullptr, nullptr, &plain, 0, nullptr, &chain));
  // The request is otherwise plain, so the refusal is due to the flag 0x1. The error code checked
  // below is the one left by this last call.
  EXPECT_FALSE(
      CertGetCertificateChain(nullptr, leaf.get(), nullptr, nullptr, &plain, 0x1, nullptr, &chain));
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

}  // namespace
