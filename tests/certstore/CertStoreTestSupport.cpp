/*
 * Gives the certificate store tests short helpers over the CryptoAPI calls: opening and filling
 * stores, finding and listing certificates, reading and setting their properties, importing
 * PKCS#12 files and running the command-line tool. Unexpected failures are reported to GoogleTest
 * inside the helper, often with the last error code, but the helper then returns normally, so a
 * test must check a handle before relying on it. The fixture points HOME at its temporary folder
 * before each test, and runTool passes the same folder on by default, so the tool and the test's
 * own calls work on the same stores.
 */
#include "CertStoreTestSupport.h"
#include "Hex.h"

#include "platform/WideText.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace certstore_test {

std::string fixture(const std::string& name) {
  return std::string(QUORI_CERTSTORE_FIXTURES) + "/" + name;
}

std::string fixtureBytes(const std::string& name) { return quori::test::readFile(fixture(name)); }

std::u16string wide(const std::string& utf8) { return platform::WideText::fromUtf8(utf8).value(); }

StoreHandle openStore(const std::string& name) {
  StoreHandle store(CertOpenSystemStoreW(0, wide(name).c_str()));
  EXPECT_TRUE(store) << name << ": " << std::hex << GetLastError();
  return store;
}

ContextHandle addCertificate(HCERTSTORE store, const std::string& der) {
  // Starts as null, so a failed call gives an empty handle. On success the call hands over a
  // context that the caller must release, and the returned handle takes it.
  PCCERT_CONTEXT added = nullptr;
  EXPECT_TRUE(CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, &added))
      << std::hex << GetLastError();
  return ContextHandle(added);
}

ContextHandle findBySha1(HCERTSTORE store, const std::string& der) {
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), hash);
  // The blob only points at the local hash, which has to stay alive until the search returns.
  CRYPT_HASH_BLOB blob{SHA_DIGEST_LENGTH, hash};
  return ContextHandle(CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                  CERT_FIND_SHA1_HASH, &blob, nullptr));
}

std::vector<std::string> thumbprintsIn(HCERTSTORE store) {
  std::vector<std::string> thumbprints;
  // Each call releases the context passed to it, so the loop frees nothing itself. Leaving it
  // early would make the current context the caller's to free.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
       context = CertEnumCertificatesInStore(store, context)) {
    thumbprints.push_back(sha1Hex(std::string(reinterpret_cast<const char*>(context->pbCertEncoded),
                                              context->cbCertEncoded)));
  }
  // A null context means either the end or a failure; the error code tells them apart. It is read
  // before another store call can change it. An empty store ends the same way.
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  return thumbprints;
}

std::string sha1Hex(const std::string& der) {
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), hash);
  return quori::toHex(hash, sizeof hash);
}

std::optional<std::string> friendlyNameOf(PCCERT_CONTEXT context) {
  DWORD length = 0;
  // The first call, without a buffer, asks for the size in bytes. A missing property gives
  // nullopt; another error also fails the test.
  if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &length)) {
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    return std::nullopt;
  }
  // The size counts the terminating zero: for Ana it is 8 bytes, so 4 units.
  std::u16string name(length / 2, u'\0');
  EXPECT_TRUE(
      CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &length));
  EXPECT_EQ(name.back(), u'\0');
  // Going through c_str() ends the text at the zero, which would otherwise become part of the
  // result.
  return platform::WideText::toUtf8(name.c_str());
}

std::optional<std::string> keyContainerOf(PCCERT_CONTEXT context) {
  DWORD length = 0;
  if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length)) {
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    return std::nullopt;
  }
  // The buffer holds the structure and the strings its pointers refer to, so it is larger than the
  // structure alone. The name is converted to a string of its own before the buffer goes away.
  std::vector<BYTE> buffer(length);
  EXPECT_TRUE(CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                                &length));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  return platform::WideText::toUtf8(info->pwszContainerName);
}

void setKeyProvider(PCCERT_CONTEXT context, const std::u16string& container, DWORD flags) {
  // The structure takes pointers to writable text, hence the local copies. They must live until
  // the property has been set.
  std::u16string name = container;
  std::u16string provider = MS_ENH_RSA_AES_PROV_W;
  CRYPT_KEY_PROV_INFO info{name.data(), provider.data(), PROV_RSA_AES,  flags,
                           0,           nullptr,         AT_KEYEXCHANGE};
  ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
      << std::hex << GetLastError();
}

// The size must include the terminating zero: Ana needs 2 * (3 + 1) = 8 bytes. The cast is there
// because the blob's pointer is not const.
void setFriendlyName(PCCERT_CONTEXT context, const std::u16string& name) {
  // As callers pass it: the text with its terminating zero, 2 bytes a unit.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(2 * (name.size() + 1)),
                       reinterpret_cast<BYTE*>(const_cast<char16_t*>(name.c_str()))};
  ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob))
      << std::hex << GetLastError();
}

StoreHandle importPfx(const std::string& fixtureName, const std::u16string& password, DWORD flags) {
  // A local copy, because the blob needs a writable pointer; it must outlive the import call.
  std::string bytes = fixtureBytes(fixtureName);
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  StoreHandle store(PFXImportCertStore(&blob, password.c_str(), flags));
  EXPECT_TRUE(store) << fixtureName << ": " << std::hex << GetLastError();
  return store;
}

// Returns the output even when the command fails, after recording the failure.
std::string mustRun(const std::string& commandLine) {
  std::string output;
  const int status = quori::test::shell(commandLine, &output);
  EXPECT_EQ(status, 0) << commandLine << "\n" << output;
  return output;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100600
  // becomes 0600.
  return st.st_mode & 07777;
}

std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> paths;
  // With an error code, a folder that does not exist gives an empty list instead of an exception.
  // Subfolders are listed along with files, in no fixed order.
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    paths.push_back(entry.path().string());
  }
  return paths;
}

void CertStoreTest::SetUp() {
  ::setenv("HOME", home_.path().c_str(), 1);
  // Clears the code left by an earlier test, so that a check of GetLastError cannot be met by an
  // old value.
  SetLastError(0);
}

// Clears the clock override, so a time set by one test does not affect the chains of the next.
void CertStoreTest::TearDown() { platform::setChainClockForTesting(std::nullopt); }

quori::test::RunResult CertStoreTest::runTool(const std::vector<std::string>& args,
                                              const std::string& input,
                                              const std::string& home) const {
  std::vector<std::string> argv{quori::test::binDir() + "/quori-certstore"};
  argv.insert(argv.end(), args.begin(), args.end());
  quori::test::RunOptions options;
  options.input = input;
  // An empty home stands for the fixture's own folder; another path lets a test run the tool over
  // separate stores.
  options.env = {{"HOME", home.empty() ? home_.path() : home}};
  return quori::test::runProgram(argv[0], argv, options);
}

}  // namespace certstore_test
