// PKCS#12 import: current and legacy archives, where the key and the friendly
// name go, wrong passwords and broken files, and the key containers made.
#include "CertStoreTestSupport.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>

using namespace certstore_test;
using quori::test::fileExists;
using quori::test::readFile;

namespace {

// Adds nothing to CertStoreTest; the tests below share only the two helpers that follow and the
// support header.
class PfxImportTest : public CertStoreTest {};

// What was read from one certificate. An empty optional means that the property is absent, so
// container also tells whether a key is linked to the certificate.
struct Imported {
  std::optional<std::string> friendlyName;
  std::optional<std::string> container;
};

// What the imported store holds, by certificate fixture name.
std::map<std::string, Imported> contentsOf(HCERTSTORE store) {
  // Maps the SHA-1 of each fixture's DER bytes to its short name, so the tests can ask for "leaf"
  // whatever order the store lists its certificates in.
  std::map<std::string, std::string> names;
  for (const char* name : {"leaf", "inter", "root"})
    names[sha1Hex(fixtureBytes(std::string(name) + ".der"))] = name;
  std::map<std::string, Imported> contents;
  // CertEnumCertificatesInStore frees the context it is given as the previous one, so a loop that
  // runs to the end has nothing to free. Leaving it early would leak the current context.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
       context = CertEnumCertificatesInStore(store, context)) {
    const std::string thumbprint = sha1Hex(
        std::string(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded));
    // A certificate that matches no fixture is kept under its thumbprint, so it still counts
    // towards the size of the map.
    contents[names.count(thumbprint) ? names[thumbprint] : thumbprint] =
        Imported{friendlyNameOf(context), keyContainerOf(context)};
  }
  return contents;
}

// The caller owns the returned key and frees it with EVP_PKEY_free. Null means that no private key
// could be read.
EVP_PKEY* readPemKey(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return key;
}

TEST_F(PfxImportTest, CurrentAndLegacyArchivesOpen) {
  // The fixtures are what they claim: openssl needs its legacy provider for one.
  for (const char* name : {"leaf.p12", "legacy.p12"}) {
    // With -legacy openssl can read both archives, so the printed algorithms can be compared.
    const std::string info = mustRun(
        "openssl pkcs12 -info -noout -legacy -passin pass:leaf-secret -in " + fixture(name));
    const bool legacy = info.find("pbeWithSHA1And40BitRC2-CBC") != std::string::npos;
    EXPECT_EQ(legacy, std::string(name) == "legacy.p12") << info;
    std::string output;
    // Without -legacy openssl must open leaf.p12 and fail on legacy.p12, which confirms the
    // algorithm check above by a second route.
    EXPECT_EQ(quori::test::shell(
                  "openssl pkcs12 -info -noout -passin pass:leaf-secret -in " + fixture(name),
                  &output) == 0,
              !legacy)
        << output;
  }
  EVP_PKEY* leafKey = readPemKey(fixture("leaf.key"));
  ASSERT_NE(leafKey, nullptr);
  for (const char* name : {"leaf.p12", "legacy.p12"}) {
    StoreHandle store = importPfx(name, u"leaf-secret");
    ASSERT_TRUE(store);
    auto contents = contentsOf(store.get());
    // The count comes first because operator[] makes an empty entry for a missing name, and such
    // an entry would pass the "no container" checks below.
    ASSERT_EQ(contents.size(), 3u) << name;
    // Has to stop the test on failure, since the container name is dereferenced to build the key
    // path.
    ASSERT_TRUE(contents["leaf"].container) << name;
    EXPECT_EQ(contents["leaf"].friendlyName, "Leaf Name") << name;
    EXPECT_EQ(contents["inter"].container, std::nullopt) << name;
    EXPECT_EQ(contents["root"].container, std::nullopt) << name;

    // The container holds the archive's key, readable by the user only.
    const std::string keyFile =
        dataFolder() + "/keys/user/" + *contents["leaf"].container + "/exchange.p8";
    EXPECT_EQ(modeOf(keyFile), 0600u);
    const std::string der = readFile(keyFile);
    // d2i_AutoPrivateKey moves the pointer it is given, so it gets a separate cursor into der,
    // which must stay alive during the call.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* stored = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(stored, nullptr);
    // EVP_PKEY_eq returns 1 only for equal keys; a mismatch gives 0 and other failures are
    // negative, so a plain truth test would let some failures pass.
    EXPECT_EQ(EVP_PKEY_eq(stored, leafKey), 1);
    EVP_PKEY_free(stored);
    // No flags are passed to importPfx here and the key is expected to be exportable; the keyset
    // test below passes flags without CRYPT_EXPORTABLE and expects 0.
    EXPECT_EQ(
        readFile(dataFolder() + "/keys/user/" + *contents["leaf"].container + "/exchange.info"),
        "exportable=1\n");
  }
  EVP_PKEY_free(leafKey);
}

TEST_F(PfxImportTest, KeyAndFriendlyNameGoOnTheCertificateWithThatKey) {
  // The leaf is not the last certificate of these archives; each bag keeps its own name.
  StoreHandle named = importPfx("named.p12", u"leaf-secret");
  auto contents = contentsOf(named.get());
  EXPECT_EQ(contents["leaf"].friendlyName, "Leaf Name");
  EXPECT_TRUE(contents["leaf"].container);
  EXPECT_EQ(contents["inter"].friendlyName, "Intermediate Name");
  EXPECT_EQ(contents["root"].friendlyName, "Root Name");
  EXPECT_EQ(contents["root"].container, std::nullopt);

  // Added to the personal store, the properties travel with the certificates.
  StoreHandle my = openStore("MY");
  // The loop walks one store and adds to another, so the additions don't disturb the enumeration.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(named.get(), nullptr); context;
       context = CertEnumCertificatesInStore(named.get(), context)) {
    ASSERT_TRUE(CertAddCertificateContextToStore(my.get(), context, CERT_STORE_ADD_NEWER, nullptr));
  }
  // A second handle is opened while the first is still open, so the additions must be visible
  // without closing the store that made them.
  StoreHandle reopened = openStore("MY");
  EXPECT_EQ(contentsOf(reopened.get())["leaf"].container, contents["leaf"].container);
  EXPECT_EQ(contentsOf(reopened.get())["root"].friendlyName, "Root Name");
}

TEST_F(PfxImportTest, EmptyPasswordOpensArchiveMadeWithoutOne) {
  // No password can be given as an empty string or as null, and PKCS#12 key derivation treats the
  // two differently, yet both must open the archive. The cast gives the list a single element
  // type.
  for (const char16_t* password : {u"", static_cast<const char16_t*>(nullptr)}) {
    std::string bytes = fixtureBytes("nopassword.p12");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    StoreHandle store(PFXImportCertStore(&blob, password, CRYPT_EXPORTABLE));
    ASSERT_TRUE(store) << std::hex << GetLastError();
    EXPECT_TRUE(contentsOf(store.get())["leaf"].container);
    // A bag without a name must give no property at all, not an empty string.
    EXPECT_EQ(contentsOf(store.get())["leaf"].friendlyName, std::nullopt);
  }
}

TEST_F(PfxImportTest, RefusedArchivesLeaveNoKeyBehind) {
  const std::string archive = fixtureBytes("leaf.p12");
  // Bad passwords, undecodable bytes and bad flags each have their own error. The legacy row's
  // password is one letter short, and the truncated row keeps the first half of the archive, so
  // its outer DER length runs past the data.
  const struct {
    const char* name;
    std::string bytes;
    const char16_t* password;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"wrong password", archive, u"wrong", CRYPT_EXPORTABLE, ERROR_INVALID_PASSWORD},
      {"empty password", archive, u"", CRYPT_EXPORTABLE, ERROR_INVALID_PASSWORD},
      {"legacy, wrong password", fixtureBytes("legacy.p12"), u"leaf-secre", 0,
       ERROR_INVALID_PASSWORD},
      {"not PKCS#12", fixtureBytes("leaf.der"), u"leaf-secret", 0, CRYPT_E_BAD_ENCODE},
      {"truncated", archive.substr(0, archive.size() / 2), u"leaf-secret", 0, CRYPT_E_BAD_ENCODE},
      {"empty", "", u"leaf-secret", 0, CRYPT_E_BAD_ENCODE},
      {"unknown flag", archive, u"leaf-secret", 0x4, E_INVALIDARG},
      {"machine and user", archive, u"leaf-secret", CRYPT_MACHINE_KEYSET | CRYPT_USER_KEYSET,
       E_INVALIDARG},
  };
  for (const auto& c : cases) {
    // The blob's data pointer isn't const, so each import works on its own copy of the row's
    // bytes.
    std::string bytes = c.bytes;
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    // Cleared so that an error left by the row before can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(PFXImportCertStore(&blob, c.password, c.flags), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Checked once after all rows: none of them may have created even the folder. A successful
  // import added to this test would break the check.
  EXPECT_FALSE(fileExists(dataFolder() + "/keys"));
}

TEST_F(PfxImportTest, KeysetAndExportFlagsDecideTheContainer) {
  // CRYPT_EXPORTABLE is left out on purpose for the "exportable=0" check below.
  StoreHandle store = importPfx("leaf.p12", u"leaf-secret", CRYPT_MACHINE_KEYSET);
  // Takes the first certificate listed as the leaf, so the test depends on the order in which this
  // archive's store lists them.
  PCCERT_CONTEXT leaf = CertEnumCertificatesInStore(store.get(), nullptr);
  ASSERT_TRUE(leaf);
  // The first call only asks for the size. The structure's strings lie in the same buffer, so
  // buffer must outlive info.
  DWORD length = 0;
  ASSERT_TRUE(
      CertGetCertificateContextProperty(leaf, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length));
  std::vector<BYTE> buffer(length);
  ASSERT_TRUE(
      CertGetCertificateContextProperty(leaf, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &length));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(info->dwFlags, CRYPT_MACHINE_KEYSET);
  const std::string container = keyContainerOf(leaf).value();
  EXPECT_EQ(readFile(dataFolder() + "/keys/machine/" + container + "/exchange.info"),
            "exportable=0\n");
  EXPECT_FALSE(fileExists(dataFolder() + "/keys/user/" + container));
  // The machine's key serves the certificate.
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_TRUE(CryptAcquireCertificatePrivateKey(leaf, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr,
                                                &key, nullptr, nullptr));
  NCryptFreeObject(key);
  // The enumeration stopped at its first certificate, so the context has to be freed by hand.
  CertFreeCertificateContext(leaf);
}

}  // namespace
