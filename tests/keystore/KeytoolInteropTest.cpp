// keytool as the oracle: keystores it writes open here, keystores written
// here open in keytool with the right keys, non-ASCII and blank-padded
// passwords included.
#include "KeystoreTestSupport.h"
#include "keystore/CkJavaKeyStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

using namespace keystore_test;
using quori::test::readFile;
using quori::test::TempDir;
using quori::test::writeFile;

namespace {

const std::string kStorePass = fixtureText("keytool.storepass");  // 'Sénha😀 da loja'
const std::string kKeyPass = fixtureText("keytool.keypass");      // '  chave ção  '

// The private key of alias in a JKS, as keytool hands it over: converted to
// PKCS#12 by keytool, then read back by openssl.
quori::EvpPkeyPtr keyThroughKeytool(const std::string& jks, const std::string& storePass,
                                    const std::string& alias, const std::string& keyPass,
                                    const TempDir& dir) {
  const std::string p12 = dir.file("out.p12");
  const std::string pem = dir.file("out.key");
  std::string output;
  // Both keys of one test go through the same dir, so out.p12 may remain from the call before.
  // keytool would add the new key to that store, the PEM would then hold two keys, and loadKeyPem
  // reads only the first.
  std::remove(p12.c_str());
  const int status =
      run("keytool -importkeystore -noprompt -srckeystore " + shellWord(jks) +
              " -srcstoretype JKS -srcstorepass " + shellWord(storePass) + " -srcalias " +
              shellWord(alias) + " -srckeypass " + shellWord(keyPass) + " -destkeystore " +
              shellWord(p12) + " -deststoretype PKCS12 -deststorepass exportpass",
          &output);
  EXPECT_EQ(status, 0) << output;
  // gtest's ASSERT macros need a function that returns void, so this one records the failure with
  // EXPECT and returns null itself; the callers stop on that with ASSERT_TRUE.
  if (status != 0) return nullptr;
  // -nodes writes the key unencrypted, which loadKeyPem needs because it supplies no passphrase,
  // and -nocerts leaves the certificates out of the PEM.
  EXPECT_EQ(run("openssl pkcs12 -in " + shellWord(p12) +
                    " -passin pass:exportpass -nocerts -nodes -out " + shellWord(pem),
                &output),
            0)
      << output;
  return loadKeyPem(pem);
}

TEST(KeytoolInteropTest, KeystoreWrittenByKeytoolOpensHere) {
  CkJavaKeyStore store;
  ASSERT_TRUE(store.LoadFile(kStorePass.c_str(), fixtureBytes("keytool.jks")))
      << store.lastErrorText();
  ClsJavaKeyStore& impl = *store.impl();
  // The sizes are asserted, not just expected, because the lines below index entry 0 of each list.
  ASSERT_EQ(impl.privateKeys().size(), 1u);
  ASSERT_EQ(impl.trustedCerts().size(), 1u);
  EXPECT_EQ(impl.privateKeys()[0].alias, "chave \xC3\xA7\xC3\xA3o");  // keytool lower-cases
  EXPECT_EQ(impl.trustedCerts()[0].alias, "raiz");
  EXPECT_EQ(impl.trustedCerts()[0].cert, certDer(fixture("ca.pem")));

  auto chain = store.GetCertChain(0);
  ASSERT_TRUE(chain && chain->get_NumCerts() == 1);
  auto cert = chain->GetCert(0);
  EXPECT_EQ(cert->subjectCN(), "Keytool Person");

  auto key = store.GetPrivateKey(kKeyPass.c_str(), 0);
  ASSERT_TRUE(key) << store.lastErrorText();
  // Finding a key under the right alias would not show that it was decrypted correctly; a
  // signature made with it must verify under the public key of the chain's first certificate.
  EXPECT_TRUE(keySignsForCertificate(key->key(), cert->x509()));
  // The blanks belong to the password.
  EXPECT_FALSE(store.GetPrivateKey("chave \xC3\xA7\xC3\xA3o", 0));

  // The store password is the UTF-16 of the text, character beyond U+FFFF included.
  CkJavaKeyStore other;
  // This is the right password without its emoji, so a conversion that dropped such characters
  // would open the keystore here and fail the test.
  EXPECT_FALSE(other.LoadFile("S\xC3\xA9nha da loja", fixtureBytes("keytool.jks")));
  EXPECT_NE(other.lastErrorText().find("keyed digest verification failed."), std::string::npos);
}

TEST(KeytoolInteropTest, KeystoreWrittenHereOpensInKeytoolWithTheRightKeys) {
  TempDir dir;
  // Three different passwords, so that using one in place of another fails. This one starts and
  // ends with a blank and mixes accents with an emoji, the second is plain ASCII, and the store
  // password is non-ASCII again.
  const std::string leafPass = " s\xC3\xAAnha \xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80 ";
  const std::string selfPass = "segredo-simples";
  const std::string storePass = "Loja \xE2\x82\xAC " + std::string("\xF0\x9F\x94\x91");

  CkJavaKeyStore store;
  // The CA is added as a system certificate, not as an entry of the keystore. It is there to
  // complete the leaf's chain, which is why the listing below shows 2 entries, one for each key,
  // and still a chain of length 2.
  ASSERT_TRUE(store.impl()->addSystemCert(certDer(fixture("ca.pem"))));
  CkCert leaf = certWithKey(fixture("leaf.pem"), fixture("leaf.key"));
  CkCert self = certWithKey(fixture("self.pem"), fixture("self.key"));
  ASSERT_TRUE(store.AddPrivateKey(leaf, "chave-folha", leafPass.c_str())) << store.lastErrorText();
  ASSERT_TRUE(store.AddPrivateKey(self, "chave-propria", selfPass.c_str()));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(store.ToBinary(storePass.c_str(), bytes)) << store.lastErrorText();
  const std::string jks = dir.file("ours.jks");
  writeFile(jks, toString(bytes));

  std::string listing;
  ASSERT_EQ(run("keytool -list -v -keystore " + shellWord(jks) + " -storetype JKS -storepass " +
                    shellWord(storePass),
                &listing),
            0)
      << listing;
  EXPECT_NE(listing.find("Your keystore contains 2 entries"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Alias name: chave-folha"), std::string::npos);
  EXPECT_NE(listing.find("Certificate chain length: 2"), std::string::npos);
  EXPECT_NE(listing.find("Alias name: chave-propria"), std::string::npos);

  // A wrong store password fails keytool's keyed digest check.
  std::string refused;
  // The refused password is the right one cut off before its last blank and emoji, so it also
  // shows that the end of the store password counts.
  EXPECT_NE(run("keytool -list -keystore " + shellWord(jks) + " -storetype JKS -storepass " +
                    shellWord("Loja \xE2\x82\xAC"),
                &refused),
            0);
  EXPECT_NE(refused.find("password was incorrect"), std::string::npos) << refused;

  // The store password opens the file and leafPass the entry, so keytool gets both. Comparing
  // PKCS#8 bytes with the fixture then shows that the key came through whole, not merely that it
  // could be read.
  quori::EvpPkeyPtr leafKey = keyThroughKeytool(jks, storePass, "chave-folha", leafPass, dir);
  ASSERT_TRUE(leafKey);
  EXPECT_EQ(privateKeyDer(leafKey.get()), privateKeyDer(loadKeyPem(fixture("leaf.key")).get()));
  quori::EvpPkeyPtr selfKey = keyThroughKeytool(jks, storePass, "chave-propria", selfPass, dir);
  ASSERT_TRUE(selfKey);
  EXPECT_EQ(privateKeyDer(selfKey.get()), privateKeyDer(loadKeyPem(fixture("self.key")).get()));
}

// keytool's own keystore, read here and written back, still opens in keytool
// with its key password; the re-protected key opens with the new password.
TEST(KeytoolInteropTest, KeytoolKeystoreSurvivesARoundTripAndAPasswordChange) {
  TempDir dir;
  CkJavaKeyStore store;
  ASSERT_TRUE(store.LoadFile(kStorePass.c_str(), fixtureBytes("keytool.jks")));
  // Fetched before the password changes, this key is the reference for the one keytool extracts at
  // the end.
  auto original = store.GetPrivateKey(kKeyPass.c_str(), 0);
  ASSERT_TRUE(original);
  // The leading tab and trailing blank are part of the password, so trimming either while
  // protecting the key again would keep keytool from opening it.
  const std::string newPass = "\tnova senha \xC3\xA9 ";
  // Only the entry at index 0 gets a new password. The store password is given separately to
  // ToBinary and stays as it was, so keytool is later called with kStorePass and newPass.
  ASSERT_TRUE(store.ChangePassword(0, kKeyPass.c_str(), newPass.c_str())) << store.lastErrorText();
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(store.ToBinary(kStorePass.c_str(), bytes));
  const std::string jks = dir.file("back.jks");
  writeFile(jks, toString(bytes));

  std::string listing;
  ASSERT_EQ(run("keytool -list -keystore " + shellWord(jks) + " -storetype JKS -storepass " +
                    shellWord(kStorePass),
                &listing),
            0)
      << listing;
  // Without -v keytool prints an entry as its alias, a comma and further fields, so the comma in
  // the searched text pins the end of the alias.
  EXPECT_NE(listing.find("chave \xC3\xA7\xC3\xA3o, "), std::string::npos) << listing;
  EXPECT_NE(listing.find("raiz, "), std::string::npos) << listing;
  quori::EvpPkeyPtr key =
      keyThroughKeytool(jks, kStorePass, "chave \xC3\xA7\xC3\xA3o", newPass, dir);
  ASSERT_TRUE(key);
  EXPECT_EQ(privateKeyDer(key.get()), privateKeyDer(original->key()));
}

}  // namespace
