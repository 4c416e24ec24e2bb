// keytool as the oracle both ways: the keystore this repository writes,
// decrypted with openssl, lists and opens in keytool with the right keys; a
// keystore keytool writes, encrypted with openssl, opens here and its keys
// sign, and keytool's entries survive the repository's changes.
#include "RepoTestSupport.h"

#include "keystore/ClsJavaKeyStore.h"
#include "keystore/QuorivaneRepository.h"
#include "signer/SerializationException.h"
#include "signer/StoreMask.h"

#include <map>
#include <regex>
#include <sstream>

using namespace repo_test;
using namespace quori::signer;
using quori::signer::ext::QuorivaneRepository;
namespace pki = quori::test::pki;

namespace {

// Each test changes the keystore in an inner block, then has decryptedKeystore make a plain copy
// that keytoolList lists and privateKeyEntries turns into a map by alias. The alias links that map
// to the entry's password and expected key. keytoolOpens extracts the key with that password, and
// its PEM text is compared with opensslKey of the source key, so both sides come from the same
// openssl command.
const Bytes kData = {'d', 'a', 'd', 'o', 's'};

// The private-key entries of a keytool -list -v listing: alias -> the
// owner of the entry's own certificate and the chain length.
struct Listed {
  // Empty until the entry's first "Owner: " line; privateKeyEntries relies on that to ignore the
  // later ones.
  std::string owner;
  int chainLength = 0;
};

std::map<std::string, Listed> privateKeyEntries(const std::string& listing) {
  std::map<std::string, Listed> entries;
  std::istringstream lines(listing);
  std::string line, alias;
  bool privateKey = false;
  while (std::getline(lines, line)) {
    // Each alias line starts a new entry. Clearing privateKey keeps the owner of a trusted
    // certificate from being credited to a private key. The prefix has 12 characters, so "Alias
    // name: pessoa" yields "pessoa".
    if (line.rfind("Alias name: ", 0) == 0) {
      alias = line.substr(12);
      privateKey = false;
    } else if (line == "Entry type: PrivateKeyEntry") {
      privateKey = true;
      // The lookup alone creates the element, so the map's size counts private-key entries even
      // when no chain or owner line follows.
      entries[alias];
    } else if (privateKey && line.rfind("Certificate chain length: ", 0) == 0) {
      entries[alias].chainLength = std::stoi(line.substr(26));
    } else if (privateKey && line.rfind("Owner: ", 0) == 0 && entries[alias].owner.empty()) {
      // keytool prints the chain from the entry's own certificate upwards, so a chain of 4 gives
      // four owner lines and only the first is kept.
      entries[alias].owner = line.substr(7);
    }
  }
  return entries;
}

class KeystoreInteropTest : public RepoTest {
 protected:
  // keytool opens the entry of a plain keystore file with its password;
  // answers the entry's private key as openssl writes it.
  std::string keytoolOpens(const std::string& plainFile, const std::string& alias,
                           const std::string& password) const {
    // A fresh name for each call makes keytool create a new store instead of importing into an
    // earlier one; the counter is mutable because this method is const.
    const std::string out = file("opened-" + std::to_string(++opened_) + ".p12");
    // The store password opens the file and -srckeypass opens the entry; the latter is the
    // password under test. "aberto" only protects the temporary output.
    runOk("keytool -importkeystore -noprompt -srckeystore " + shellWord(plainFile) +
          " -srcstoretype JKS -srcstorepass " + shellWord(storage().keystorePassword()) +
          " -srcalias " + shellWord(alias) + " -srckeypass " + shellWord(password) +
          " -destkeystore " + shellWord(out) + " -deststoretype PKCS12 -deststorepass aberto");
    // The second openssl drops the bag attributes that pkcs12 prints before the key, leaving text
    // comparable with opensslKey.
    return runOk("openssl pkcs12 -in " + shellWord(out) +
                 " -passin pass:aberto -nocerts -nodes | openssl pkey");
  }

  static std::string opensslKey(const std::string& keyFile) {
    return runOk("openssl pkey -in " + shellWord(keyFile));
  }

  mutable int opened_ = 0;
};

}  // namespace

TEST_F(KeystoreInteropTest, KeystoreWrittenHereOpensInKeytoolWithTheRightKeys) {
  // Must precede the additions: they require a complete chain, which is built from the trusted
  // stores.
  trustTestPki();
  // Outer blanks would reveal trimming, and the last character lies outside the BMP, so it takes a
  // surrogate pair in UTF-16.
  const std::string personPassword = "  chave \xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80  ";
  const std::string companyPassword = "senha da empresa";
  const std::string secondPassword = "segunda";
  {
    QuorivaneRepository repository;
    repository.addPrivateKeyEntry(openPkcs12(pki::pkcs12("person")), wide(personPassword), true);
    repository.addPrivateKeyEntry(openPkcs12(pki::legacyPkcs12("company")), wide(companyPassword),
                                  true);
    // The same certificate again under another password must become an entry of its own, not
    // replace the first.
    repository.addPrivateKeyEntry(openPkcs12(pki::pkcs12("person")), wide(secondPassword), true);
  }
  const std::string plain = decryptedKeystore("plain.jks");
  const std::map<std::string, Listed> entries = privateKeyEntries(keytoolList(plain));
  ASSERT_EQ(entries.size(), 3u);

  // The file's own order tells which alias got which password.
  ClsJavaKeyStore store;
  ASSERT_TRUE(
      store.LoadFile(storage().keystorePassword(),
                     quori::signer::ext::decryptFromFile(keystorePath(), storage().keystoreKey())));
  ASSERT_EQ(store.numPrivateKeys(), 3);
  // These three arrays run parallel to the order of the additions above; index i must mean the
  // same entry in each and in the store.
  const std::string passwords[] = {personPassword, companyPassword, secondPassword};
  const std::string keys[] = {pki::keyPem("person"), pki::keyPem("company"), pki::keyPem("person")};
  const std::string owners[] = {"CN=FULANO DE TAL:12345678909",
                                "CN=EMPRESA TESTE LTDA:11222333000181",
                                "CN=FULANO DE TAL:12345678909"};
  // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 3; ++i) {
    const std::string alias = store.privateKeys()[static_cast<size_t>(i)].alias;
    EXPECT_TRUE(std::regex_match(alias, uuid)) << alias;
    ASSERT_EQ(entries.count(alias), 1u) << alias;
    EXPECT_NE(entries.at(alias).owner.find(owners[i]), std::string::npos)
        << entries.at(alias).owner;
    EXPECT_EQ(entries.at(alias).chainLength, 4) << alias;
    EXPECT_EQ(keytoolOpens(plain, alias, passwords[i]), opensslKey(keys[i])) << alias;
  }

  // A new password, non-ASCII and blank-padded, opens the entry in keytool.
  const std::string newPassword = " nova s\xC3\xA9nha\t";
  {
    QuorivaneRepository repository;
    repository.changePassword(pkiCertificate("company"), wide(companyPassword), wide(newPassword));
  }
  // The alias comes from the store loaded before the change, so this also requires changePassword
  // to keep the entry's alias.
  EXPECT_EQ(
      keytoolOpens(decryptedKeystore("changed.jks"), store.privateKeys()[1].alias, newPassword),
      opensslKey(pki::keyPem("company")));
}

TEST_F(KeystoreInteropTest, KeystoreWrittenByKeytoolOpensHereAndKeepsItsEntries) {
  const std::string keyPassword = "  chave \xC3\xA7\xC3\xA3o  ";
  const std::string keytoolFile = file("keytool.jks");
  const std::string storePassword = storage().keystorePassword();
  // -destkeypass gives the key a password different from the store's, so the two cannot be
  // confused unnoticed.
  runOk("keytool -importkeystore -noprompt -srckeystore " + shellWord(pki::pkcs12("person")) +
        " -srcstoretype PKCS12 -srcstorepass " + shellWord(pki::kPassword) +
        " -srcalias 'fulano de tal' -destalias pessoa -destkeystore " + shellWord(keytoolFile) +
        " -deststoretype JKS -deststorepass " + shellWord(storePassword) + " -destkeypass " +
        shellWord(keyPassword));
  runOk("keytool -importcert -noprompt -alias raiz -file " + shellWord(pki::pem("root")) +
        " -keystore " + shellWord(keytoolFile) + " -storetype JKS -storepass " +
        shellWord(storePassword));
  // The file has to be in place before a QuorivaneRepository is constructed, since the constructor
  // reads it.
  encryptIntoKeystore(keytoolFile);

  const Certificate person = pkiCertificate("person");
  {
    QuorivaneRepository repository;
    // keytool's trusted certificate is no entry of this repository.
    EXPECT_EQ(visited(repository, STORE_ALL), std::vector<std::string>{person.getFingerprint()});
    // The same password without its outer blanks must not open the key.
    EXPECT_THROW(repository.loginCertificate(person, wide("chave \xC3\xA7\xC3\xA3o")),
                 SerializationException);
    repository.loginCertificate(person, wide(keyPassword));
    expectSignatureVerifies(pki::pem("person"), kData, repository.sign(kData, person, "SHA256"));
    // A change rewrites the whole keystore.
    repository.addPrivateKeyEntry(openPkcs12(pki::pkcs12("company")), wide("empresa"), false);
  }
  const std::string plain = decryptedKeystore("rewritten.jks");
  const std::string listing = keytoolList(plain);
  // The closing newline makes the alias match whole, not just as a prefix.
  EXPECT_NE(listing.find("Alias name: raiz\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Entry type: trustedCertEntry"), std::string::npos) << listing;
  const std::map<std::string, Listed> entries = privateKeyEntries(listing);
  // "pessoa" and the company's new entry; "raiz" is a trusted certificate and is not counted.
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries.count("pessoa"), 1u);
  EXPECT_EQ(entries.at("pessoa").chainLength, 4);
  // The rewrite added an entry under another password, yet this key must still open with the one
  // keytool gave it.
  EXPECT_EQ(keytoolOpens(plain, "pessoa", keyPassword), opensslKey(pki::keyPem("person")));
}
