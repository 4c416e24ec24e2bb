// Entries of the Java KeyStore: adding keys with their aliases and chains,
// opening, re-protecting and removing them, and the certificate objects.
#include "KeystoreTestSupport.h"
#include "keystore/CkJavaKeyStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace keystore_test;
using quori::test::readFile;

namespace {

bool logHas(CkJavaKeyStore& store, const std::string& text) {
  return store.lastErrorText().find(text) != std::string::npos;
}

CkCert leafWithKey() { return certWithKey(fixture("leaf.pem"), fixture("leaf.key")); }
CkCert selfWithKey() { return certWithKey(fixture("self.pem"), fixture("self.key")); }

std::string aliasAfterAdding(const std::string& certFile, const std::string& alias) {
  CkJavaKeyStore store;
  CkCert cert = certWithKey(fixture(certFile), fixture("self.key"));
  if (!store.AddPrivateKey(cert, alias.c_str(), "pw")) return "<failed> " + store.lastErrorText();
  return store.impl()->privateKeys()[0].alias;
}

TEST(JksEntriesTest, AliasIsTrimmedCleanedAndFallsBackToSubjectNames) {
  struct Case {
    const char* cert;
    std::string alias;
    std::string expected;
  };
  const Case cases[] = {
      {"self.pem", "  Minha Chave\t\r\n", "Minha Chave"},
      {"self.pem", "o'nome \"=x\"", "onome x"},
      {"self.pem", "", "Self Signed"},
      {"self.pem", " \t ", "Self Signed"},
      {"mailonly.pem", "", "only@example.com"},
      {"nonames.pem", "", "0A0B0C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aliasAfterAdding(c.cert, c.alias), c.expected) << c.cert << " [" << c.alias << "]";
  }
}

TEST(JksEntriesTest, AddingNeedsThePrivateKeyOfTheCertificate) {
  CkJavaKeyStore store;
  CkCert bare;
  ASSERT_TRUE(bare.LoadFromBase64(readFile(fixture("self.pem")).c_str()));
  EXPECT_FALSE(store.AddPrivateKey(bare, "a", "pw"));
  EXPECT_TRUE(logHas(store, "This cert has no private key."));
  EXPECT_EQ(store.numPrivateKeys(), 0);
  // Another certificate's key is not attached at all.
  EXPECT_FALSE(bare.SetPrivateKeyPem(readFile(fixture("leaf.key")).c_str()));
  EXPECT_FALSE(bare.HasPrivateKey());
}

TEST(JksEntriesTest, ChainIsBuiltUpToASelfSignedRoot) {
  CkJavaKeyStore store;
  ASSERT_TRUE(store.getRequireCompleteChain());
  // Without its issuer the chain cannot reach a root: refused, nothing added.
  EXPECT_FALSE(store.AddPrivateKey(leafWithKey(), "leaf", "pw"));
  EXPECT_TRUE(logHas(store, "Failed to get cert chain."));
  EXPECT_EQ(store.numPrivateKeys(), 0);

  // Cleared, the chain is what was found: the certificate itself.
  store.setRequireCompleteChain(false);
  ASSERT_TRUE(store.AddPrivateKey(leafWithKey(), "leaf", "pw")) << store.lastErrorText();
  EXPECT_EQ(store.impl()->privateKeys()[0].chain, std::vector<Bytes>{certDer(fixture("leaf.pem"))});

  // With the CA offered, the chain reaches it.
  store.setRequireCompleteChain(true);
  ASSERT_TRUE(store.impl()->addSystemCert(certDer(fixture("ca.pem"))));
  ASSERT_TRUE(store.AddPrivateKey(leafWithKey(), "leaf", "pw")) << store.lastErrorText();
  auto chain = store.GetCertChain(1);
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->get_NumCerts(), 2);
  std::string serial;
  ASSERT_TRUE(chain->GetCert(0)->SerialNumber(serial));
  EXPECT_EQ(serial, "FF01");
  EXPECT_EQ(chain->GetCert(1)->der(), certDer(fixture("ca.pem")));

  // A self-signed certificate is its own chain.
  ASSERT_TRUE(store.AddPrivateKey(selfWithKey(), "self", "pw"));
  EXPECT_EQ(store.GetCertChain(2)->get_NumCerts(), 1);
}

// An issuer must have signed the certificate: a CA of the same name is not enough.
TEST(JksEntriesTest, IssuerOfTheSameNameWithAnotherKeyIsNotTaken) {
  CkJavaKeyStore store;
  ASSERT_TRUE(store.impl()->addSystemCert(certDer(fixture("impostor.pem"))));
  EXPECT_FALSE(store.AddPrivateKey(leafWithKey(), "leaf", "pw"));
  EXPECT_TRUE(logHas(store, "Failed to get cert chain."));
  ASSERT_TRUE(store.impl()->addSystemCert(certDer(fixture("ca.pem"))));
  ASSERT_TRUE(store.AddPrivateKey(leafWithKey(), "leaf", "pw"));
  EXPECT_EQ(store.GetCertChain(0)->GetCert(1)->der(), certDer(fixture("ca.pem")));
}

// The operating system's trusted certificates (OpenSSL's default file,
// pointed at the test CA here) serve as issuers too.
TEST(JksEntriesTest, IssuersAreTakenFromTheSystemTrustedCertificates) {
  quori::test::TempDir empty;
  setenv("SSL_CERT_FILE", fixture("ca.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", empty.path().c_str(), 1);
  CkJavaKeyStore store;
  const bool added = store.AddPrivateKey(leafWithKey(), "leaf", "pw");
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  ASSERT_TRUE(added) << store.lastErrorText();
  EXPECT_EQ(store.GetCertChain(0)->get_NumCerts(), 2);
}

TEST(JksEntriesTest, IssuersAreTakenFromTheStoresOwnCertificates) {
  // A keystore holding the CA as a trusted certificate.
  CkJavaKeyStore store;
  ASSERT_TRUE(
      store.LoadFile(readFile(fixture("keytool.storepass")).c_str(), fixtureBytes("keytool.jks")))
      << store.lastErrorText();
  EXPECT_TRUE(store.AddPrivateKey(leafWithKey(), "leaf", "pw")) << store.lastErrorText();
  EXPECT_EQ(store.GetCertChain(1)->get_NumCerts(), 2);
}

TEST(JksEntriesTest, TimestampsAreWholeSecondsOfNow) {
  CkJavaKeyStore store;
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  ASSERT_TRUE(store.AddPrivateKey(selfWithKey(), "a", "pw"));
  const int64_t after = static_cast<int64_t>(std::time(nullptr)) * 1000;
  const int64_t stamp = store.impl()->privateKeys()[0].timestamp;
  EXPECT_EQ(stamp % 1000, 0);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(JksEntriesTest, KeyOpensOnlyWithItsExactPassword) {
  CkJavaKeyStore store;
  const std::string password = "  s\xC3\xA9nha \xF0\x9F\x98\x80 ";
  ASSERT_TRUE(store.AddPrivateKey(selfWithKey(), "a", password.c_str()));
  auto key = store.GetPrivateKey(password.c_str(), 0);
  ASSERT_TRUE(key) << store.lastErrorText();
  EXPECT_TRUE(keySignsForCertificate(key->key(), loadCertPem(fixture("self.pem")).get()));
  std::string pem;
  ASSERT_TRUE(key->GetPkcs8Pem(pem));
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  for (const std::string& wrong :
       {std::string("s\xC3\xA9nha \xF0\x9F\x98\x80"), std::string("x")}) {
    EXPECT_FALSE(store.GetPrivateKey(wrong.c_str(), 0)) << wrong;
    EXPECT_TRUE(logHas(store, "Password is incorrect.")) << wrong;
  }
  EXPECT_FALSE(store.GetPrivateKey(password.c_str(), 1));
  EXPECT_FALSE(store.GetPrivateKey(password.c_str(), -1));
  EXPECT_FALSE(store.GetCertChain(1));
}

TEST(JksEntriesTest, ChangePasswordUsesThePasswordsAsGiven) {
  struct Case {
    const char* name;
    std::string oldPassword;
    std::string newPassword;
    bool changes;
    const char* message;
  };
  const std::string original = " velha senha ";
  const Case cases[] = {
      {"blank-padded new password is kept", original, "  nova  ", true, nullptr},
      {"non-ASCII new password", original, "\xC3\xA7\xC3\xA3o \xF0\x9F\x94\x91", true, nullptr},
      {"old password without its blanks does not open the key", "velha senha", "nova", false,
       "Failed to load private key."},
      {"wrong old password", "outra", "nova", false, "Password is incorrect."},
      {"new password of blanks only", original, "   ", false,
       "Password cannot be the empty string."},
      {"empty old password", "", "nova", false, "Password cannot be the empty string."},
  };
  for (const auto& c : cases) {
    CkJavaKeyStore store;
    ASSERT_TRUE(store.AddPrivateKey(selfWithKey(), "a", original.c_str()));
    const Bytes before = store.impl()->privateKeys()[0].protectedKey;
    EXPECT_EQ(store.ChangePassword(0, c.oldPassword.c_str(), c.newPassword.c_str()), c.changes)
        << c.name;
    if (c.changes) {
      EXPECT_TRUE(store.GetPrivateKey(c.newPassword.c_str(), 0)) << c.name;
      EXPECT_FALSE(store.GetPrivateKey(original.c_str(), 0)) << c.name;
    } else {
      EXPECT_TRUE(logHas(store, c.message)) << c.name << "\n" << store.lastErrorText();
      EXPECT_EQ(store.impl()->privateKeys()[0].protectedKey, before) << c.name;
    }
  }
  CkJavaKeyStore store;
  EXPECT_FALSE(store.ChangePassword(0, "a", "b"));
  EXPECT_TRUE(logHas(store, "indexOutOfRange"));
}

TEST(JksEntriesTest, RemoveEntryAddressesEachListByIndex) {
  CkJavaKeyStore store;
  ASSERT_TRUE(
      store.LoadFile(readFile(fixture("keytool.storepass")).c_str(), fixtureBytes("keytool.jks")));
  ASSERT_TRUE(store.AddPrivateKey(selfWithKey(), "second", "pw"));
  ASSERT_EQ(store.numPrivateKeys(), 2);

  EXPECT_FALSE(store.RemoveEntry(2, 2));
  EXPECT_TRUE(logHas(store, "indexOutOfRange"));
  EXPECT_FALSE(store.RemoveEntry(3, 0));
  EXPECT_TRUE(logHas(store, "invalidEntryType"));
  EXPECT_FALSE(store.RemoveEntry(1, 1));

  ASSERT_TRUE(store.RemoveEntry(2, 0));
  ASSERT_EQ(store.numPrivateKeys(), 1);
  EXPECT_EQ(store.impl()->privateKeys()[0].alias, "second");
  ASSERT_TRUE(store.RemoveEntry(1, 0));
  EXPECT_TRUE(store.impl()->trustedCerts().empty());
}

TEST(JksEntriesTest, LastErrorTextTellsTheOperationAndItsOutcome) {
  CkJavaKeyStore store;
  ASSERT_TRUE(store.AddPrivateKey(selfWithKey(), "a", "segredo"));
  EXPECT_EQ(store.lastErrorText().rfind("AddPrivateKey:", 0), 0u);
  EXPECT_TRUE(logHas(store, "Success."));
  EXPECT_FALSE(store.GetPrivateKey("errado", 0));
  EXPECT_EQ(store.lastErrorText().rfind("GetPrivateKey:", 0), 0u);
  EXPECT_TRUE(logHas(store, "Failed."));
  EXPECT_FALSE(logHas(store, "AddPrivateKey"));
  EXPECT_FALSE(logHas(store, "errado"));
  EXPECT_FALSE(logHas(store, "segredo"));
}

TEST(CkCertTest, LoadsPemOrBase64AndExportsPemWithCrLf) {
  const std::string pem = readFile(fixture("leaf.pem"));
  CkCert fromPem;
  ASSERT_TRUE(fromPem.LoadFromBase64(pem.c_str()));
  std::string exported;
  ASSERT_TRUE(fromPem.ExportCertPEM(exported));
  EXPECT_NE(exported.find("-----BEGIN CERTIFICATE-----\r\n"), std::string::npos);
  EXPECT_EQ(exported.find("\n", 0), exported.find("\r\n") + 1);

  const std::string& body = pem;
  const auto start = body.find('\n') + 1;
  const auto end = body.find("-----END");
  CkCert fromBase64;
  ASSERT_TRUE(fromBase64.LoadFromBase64(body.substr(start, end - start).c_str()));
  EXPECT_EQ(fromBase64.der(), fromPem.der());
  EXPECT_EQ(fromPem.subjectCN(), "Leaf Person");
  EXPECT_EQ(fromPem.subjectEmail(), "leaf@example.com");

  CkCert bad;
  EXPECT_FALSE(bad.LoadFromBase64("not a certificate"));
  EXPECT_FALSE(
      bad.LoadFromBase64("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
  EXPECT_FALSE(bad.LoadFromBase64(nullptr));
}

}  // namespace
