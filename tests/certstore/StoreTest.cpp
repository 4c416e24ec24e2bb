// The four stores: adding, finding, enumerating, properties, removal, what
// lands on disk, and hosts changing a store at the same time.
#include "CertStoreTestSupport.h"

#include "platform/StoreLocations.h"
#include "platform/WideText.h"

#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace certstore_test;
using quori::test::fileExists;
using quori::test::readFile;
using quori::test::writeFile;

namespace {

class StoreTest : public CertStoreTest {};

// DER of each certificate of a PEM bundle.
std::vector<std::string> pemCertificates(const std::string& pem) {
  std::vector<std::string> ders;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // PEM_read_bio_X509 returns null at the end of the text and also at a block it cannot parse, so
  // a damaged bundle gives a shorter list rather than an error. A caller that relies on the number
  // of certificates has to check it.
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself; the bytes are copied into the string
    // before OPENSSL_free gives it back.
    const int length = i2d_X509(certificate, &der);
    ders.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    X509_free(certificate);
  }
  BIO_free(bio);
  return ders;
}

TEST_F(StoreTest, AddedCertificateIsFoundThroughAnotherHandleAndStoredAsDer) {
  const std::string der = fixtureBytes("leaf.der");
  {
    StoreHandle my = openStore("MY");
    ContextHandle added = addCertificate(my.get(), der);
    ASSERT_TRUE(added);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(added->pbCertEncoded), added->cbCertEncoded),
        der);
    EXPECT_EQ(added->hCertStore, my.get());
  }
  StoreHandle again = openStore("my");
  ContextHandle found = findBySha1(again.get(), der);
  ASSERT_TRUE(found);
  BYTE hash[20];
  DWORD length = sizeof hash;
  ASSERT_TRUE(
      CertGetCertificateContextProperty(found.get(), CERT_SHA1_HASH_PROP_ID, hash, &length));

  // The thumbprint names the file, as openssl computes it.
  std::string fingerprint =
      mustRun("openssl x509 -noout -fingerprint -sha1 -in " + fixture("leaf.pem"));
  // The tool prints a label, an equals sign and 20 bytes in hex with colons between them: 20 * 2
  // digits + 19 colons = 59 characters. Taking just those drops the line end, and the next two
  // steps leave 40 lower-case digits, the form sha1Hex gives.
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1, 59);
  fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
  std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(), ::tolower);
  EXPECT_EQ(fingerprint, sha1Hex(der));
  const std::string path = dataFolder() + "/certificates/MY/" + fingerprint + ".cer";
  EXPECT_EQ(readFile(path), der);
  EXPECT_EQ(modeOf(path), 0600u);
  for (const char* folder : {"", "/certificates", "/certificates/MY"}) {
    EXPECT_EQ(modeOf(dataFolder() + folder), 0700u) << folder;
  }
  // Nothing but the certificate, the lock and the folders: no temporary file left.
  for (const std::string& entry : filesUnder(dataFolder())) {
    EXPECT_EQ(entry.find(".tmp-"), std::string::npos) << entry;
  }
}

TEST_F(StoreTest, DuplicateAddGivesFalseAndKeepsOneCopy) {
  const std::string der = fixtureBytes("inter.der");
  StoreHandle first = openStore("CA");
  addCertificate(first.get(), der);
  StoreHandle second = openStore("CA");  // opened after the add
  StoreHandle stale = openStore("ca");
  // Both dispositions must refuse the same bytes: CERT_STORE_ADD_NEWER replaces a certificate by a
  // later one, and a certificate is not later than itself. The second handle was opened after the
  // add, so it knows the certificate from disk rather than from its own call.
  const struct {
    const char* name;
    HCERTSTORE store;
    DWORD disposition;
  } cases[] = {
      {"same handle, newer", first.get(), CERT_STORE_ADD_NEWER},
      {"same handle, new", first.get(), CERT_STORE_ADD_NEW},
      {"other handle", second.get(), CERT_STORE_ADD_NEWER},
  };
  for (const auto& c : cases) {
    // A non-null start value, never dereferenced, so that the null check after the call shows that
    // the failed add cleared the pointer. Resetting the last error likewise keeps an earlier
    // CRYPT_E_EXISTS from passing for this one.
    PCCERT_CONTEXT added = reinterpret_cast<PCCERT_CONTEXT>(1);
    SetLastError(0);
    EXPECT_FALSE(CertAddEncodedCertificateToStore(
        c.store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), c.disposition, &added))
        << c.name;
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS) << c.name;
    EXPECT_EQ(added, nullptr) << c.name;
  }
  StoreHandle check = openStore("CA");
  EXPECT_EQ(thumbprintsIn(check.get()), std::vector<std::string>{sha1Hex(der)});
}

TEST_F(StoreTest, ALockFileThatIsALinkIsRefusedAndNothingIsMadeThroughIt) {
  StoreHandle my = openStore("MY");
  addCertificate(my.get(), fixtureBytes("leaf.der"));
  // The add above must have made the lock file, since each case below removes what stands at this
  // path and puts a link there.
  const std::string lock = platform::StoreLocations::storeFolder("MY") + "/.lock";
  ASSERT_TRUE(fileExists(lock));
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"link to nothing", file("planted")},
      {"link to a file of the user", file("precious")},
  };
  // Just this target is created. The other stays missing, so an open that follows the link and
  // creates files would bring it into being, and one that truncates would empty this file.
  writeFile(file("precious"), "untouched");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // std::remove takes away the name itself, not what a link points to: in the first round that
    // is the real lock file, in the second the link left by the first.
    ASSERT_EQ(std::remove(lock.c_str()), 0);
    ASSERT_EQ(::symlink(c.target.c_str(), lock.c_str()), 0);
    const std::string der = fixtureBytes("inter.der");
    EXPECT_FALSE(CertAddEncodedCertificateToStore(
        my.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    // A refused lock stops the change but not reading: a new handle still lists the leaf, and the
    // certificate of inter.der is absent.
    EXPECT_EQ(thumbprintsIn(openStore("MY").get()),
              std::vector<std::string>{sha1Hex(fixtureBytes("leaf.der"))});
  }
  EXPECT_FALSE(fileExists(file("planted")));
  EXPECT_EQ(readFile(file("precious")), "untouched");
}

TEST_F(StoreTest, OnlyTheFourStoresOpen) {
  for (const char* name : {"MY", "My", "AddressBook", "ADDRESSBOOK", "CA", "ca", "ROOT", "Root"}) {
    StoreHandle store(CertOpenSystemStoreW(0, wide(name).c_str()));
    EXPECT_TRUE(store) << name;
  }
  for (const char* name : {"", "TRUST", "MY/../CA", "../MY", "/etc", "MY "}) {
    SetLastError(0);
    EXPECT_EQ(CertOpenSystemStoreW(0, wide(name).c_str()), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
  EXPECT_EQ(CertOpenSystemStoreW(0, nullptr), nullptr);
  const std::vector<std::string> folders = filesUnder(dataFolder() + "/certificates");
  // Eight successful opens leave four entries: spellings that differ in case share one folder,
  // opening alone writes no lock file, and the refused names made nothing here.
  EXPECT_EQ(folders.size(), 4u);
}

TEST_F(StoreTest, EnumerationVisitsEachCertificateOnceAndSkipsForeignFiles) {
  const std::vector<std::string> ders = {fixtureBytes("root.der"), fixtureBytes("inter.der"),
                                         fixtureBytes("leaf.der")};
  {
    StoreHandle store = openStore("AddressBook");
    for (const auto& der : ders) addCertificate(store.get(), der);
  }
  // Files a user may drop in the folder: not a certificate, a certificate
  // under a wrong name, something else.
  const std::string folder = dataFolder() + "/certificates/AddressBook/";
  // Forty hex digits and .cer have the form of a real entry's name, so these two files have to be
  // rejected by their content: the first does not parse, the second has another thumbprint than
  // its name says.
  quori::test::writeFile(folder + std::string(40, 'a') + ".cer", "not DER");
  quori::test::writeFile(folder + std::string(40, 'b') + ".cer", fixtureBytes("self.der"));
  quori::test::writeFile(folder + "notes.txt", "hello");

  StoreHandle store = openStore("AddressBook");
  std::vector<std::string> seen = thumbprintsIn(store.get());
  std::vector<std::string> expected;
  for (const auto& der : ders) expected.push_back(sha1Hex(der));
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// A process reads a store's certificate files once; what another host changes
// on disk afterwards is still seen by every later open: certificates added and
// removed, properties written and dropped.
TEST_F(StoreTest, ReopeningSeesWhatAnotherHostChangedOnDisk) {
  const std::string leaf = fixtureBytes("leaf.der");
  const std::string inter = fixtureBytes("inter.der");
  const std::string root = fixtureBytes("root.der");
  {
    StoreHandle store = openStore("MY");
    addCertificate(store.get(), leaf);
    ContextHandle linked = addCertificate(store.get(), inter);
    setKeyProvider(linked.get(), u"inter-key");
  }
  {
    StoreHandle first = openStore("MY");  // every file read here
    EXPECT_EQ(thumbprintsIn(first.get()).size(), 2u);
  }
  const std::string folder = dataFolder() + "/certificates/MY/";
  // Written by hand in the store's own form, one key=value to a line, so this text has to change
  // along with the format. The leaf had no key before; it must show this one on the next open
  // although its .cer file is unchanged.
  quori::test::writeFile(folder + sha1Hex(leaf) + ".properties",
                         "key-container=leaf-key\nkey-provider=p\nkey-provider-type=24\n"
                         "key-flags=0\nkey-spec=exchange\n");
  ASSERT_EQ(std::remove((folder + sha1Hex(inter) + ".properties").c_str()), 0);
  // No index has to be updated: a file named by the thumbprint of its content is enough to add a
  // certificate.
  quori::test::writeFile(folder + sha1Hex(root) + ".cer", root);

  StoreHandle second = openStore("MY");
  std::vector<std::string> expected = {sha1Hex(leaf), sha1Hex(inter), sha1Hex(root)};
  std::vector<std::string> seen = thumbprintsIn(second.get());
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(keyContainerOf(findBySha1(second.get(), leaf).get()), "leaf-key");
  EXPECT_EQ(keyContainerOf(findBySha1(second.get(), inter).get()), std::nullopt);

  ASSERT_EQ(std::remove((folder + sha1Hex(inter) + ".cer").c_str()), 0);
  StoreHandle third = openStore("MY");
  EXPECT_FALSE(findBySha1(third.get(), inter));
  EXPECT_TRUE(findBySha1(third.get(), leaf));
  EXPECT_TRUE(findBySha1(third.get(), root));
}

TEST_F(StoreTest, BadDerIsRefused) {
  StoreHandle store = openStore("MY");
  std::string der = fixtureBytes("leaf.der");
  // The last two are one byte short and one byte long: the input has to be exactly one
  // certificate, so neither missing nor trailing bytes are tolerated.
  const std::string cases[] = {"", "garbage", der.substr(0, der.size() - 1), der + "x"};
  for (const std::string& bytes : cases) {
    SetLastError(0);
    EXPECT_FALSE(CertAddEncodedCertificateToStore(
        store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
        static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_NEWER, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG) << bytes.size();
  }
  EXPECT_TRUE(thumbprintsIn(store.get()).empty());
}

TEST_F(StoreTest, PropertiesAreSavedReadBackAndRemoved) {
  const std::string der = fixtureBytes("leaf.der");
  {
    StoreHandle store = openStore("MY");
    ContextHandle added = addCertificate(store.get(), der);
    // The name mixes two- and three-byte UTF-8 sequences with a line break. As the properties file
    // keeps one key=value to a line, the break must not split the entry when it is read back.
    setFriendlyName(added.get(), wide("Jo\xC3\xA3o \xE2\x82\xAC\nline"));
    setKeyProvider(added.get(), wide("container ../one"));
  }
  StoreHandle store = openStore("MY");
  ContextHandle found = findBySha1(store.get(), der);
  ASSERT_TRUE(found);
  EXPECT_EQ(friendlyNameOf(found.get()), "Jo\xC3\xA3o \xE2\x82\xAC\nline");
  EXPECT_EQ(keyContainerOf(found.get()), "container ../one");

  // The whole key-provider record, pointers into the caller's buffer.
  DWORD length = 0;
  // A null buffer asks for the size, which covers the structure and the strings it points to.
  ASSERT_TRUE(
      CertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length));
  std::vector<BYTE> small(length - 1);
  // One byte too few: the call fails with ERROR_MORE_DATA and writes the full size back, so a
  // caller can allocate and try again.
  DWORD smallLength = length - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                 small.data(), &smallLength));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(smallLength, length);
  std::vector<BYTE> buffer(length);
  ASSERT_TRUE(CertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                buffer.data(), &length));
  // The structure lies at the start of the buffer and its container name points into the same
  // buffer, so info is valid just as long as buffer is.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(std::u16string(info->pwszProvName), MS_ENH_RSA_AES_PROV_W);
  EXPECT_EQ(info->dwProvType, PROV_RSA_AES);
  EXPECT_EQ(info->dwKeySpec, AT_KEYEXCHANGE);
  EXPECT_EQ(info->dwFlags, 0u);
  EXPECT_GE(reinterpret_cast<const BYTE*>(info->pwszContainerName), buffer.data());
  EXPECT_LT(reinterpret_cast<const BYTE*>(info->pwszContainerName), buffer.data() + buffer.size());

  // Null data deletes a property. Once both are gone the .properties file has to go too, not stay
  // behind empty.
  ASSERT_TRUE(
      CertSetCertificateContextProperty(found.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
  ASSERT_TRUE(
      CertSetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  StoreHandle last = openStore("MY");
  ContextHandle bare = findBySha1(last.get(), der);
  EXPECT_EQ(friendlyNameOf(bare.get()), std::nullopt);
  EXPECT_EQ(keyContainerOf(bare.get()), std::nullopt);
  EXPECT_FALSE(fileExists(dataFolder() + "/certificates/MY/" + sha1Hex(der) + ".properties"));
}

TEST_F(StoreTest, ChangesThroughTwoHandlesAreBothKept) {
  const std::string der = fixtureBytes("leaf.der");
  StoreHandle setup = openStore("MY");
  addCertificate(setup.get(), der);
  StoreHandle a = openStore("MY");
  StoreHandle b = openStore("MY");
  // Both views are taken before either change. Writing b's view back as a whole would erase the
  // name set through a, so a change has to be merged with what is on disk at that moment.
  ContextHandle inA = findBySha1(a.get(), der);
  ContextHandle inB = findBySha1(b.get(), der);
  setFriendlyName(inA.get(), u"from A");
  setKeyProvider(inB.get(), u"from-b");  // b's view predates a's change
  StoreHandle check = openStore("MY");
  ContextHandle found = findBySha1(check.get(), der);
  EXPECT_EQ(friendlyNameOf(found.get()), "from A");
  EXPECT_EQ(keyContainerOf(found.get()), "from-b");
}

TEST_F(StoreTest, RemovedCertificateLeavesNoFileAndStaleHandlesSeeItGone) {
  const std::string der = fixtureBytes("leaf.der");
  StoreHandle store = openStore("MY");
  ContextHandle added = addCertificate(store.get(), der);
  setFriendlyName(added.get(), u"going");
  StoreHandle other = openStore("MY");
  ContextHandle stale = findBySha1(other.get(), der);

  ASSERT_TRUE(CertDeleteCertificateFromStore(added.release()));  // frees the context
  EXPECT_FALSE(fileExists(dataFolder() + "/certificates/MY/" + sha1Hex(der) + ".cer"));
  EXPECT_FALSE(fileExists(dataFolder() + "/certificates/MY/" + sha1Hex(der) + ".properties"));
  EXPECT_TRUE(thumbprintsIn(store.get()).empty());

  SetLastError(0);
  // The call frees the context even when it fails, so ownership is released here as well; keeping
  // it in the handle would free it twice.
  EXPECT_FALSE(CertDeleteCertificateFromStore(stale.release()));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  // Adding it again works and comes back without the old properties.
  ContextHandle again = addCertificate(store.get(), der);
  EXPECT_EQ(friendlyNameOf(again.get()), std::nullopt);
}

TEST_F(StoreTest, CertificateOfNoStoreKeepsItsPropertiesInMemory) {
  const std::string der = fixtureBytes("leaf.der");
  ContextHandle loose(CertCreateCertificateContext(X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()),
                                                   static_cast<DWORD>(der.size())));
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->hCertStore, nullptr);
  setFriendlyName(loose.get(), u"loose");
  EXPECT_EQ(friendlyNameOf(loose.get()), "loose");
  EXPECT_FALSE(fileExists(dataFolder() + "/certificates"));
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>("x"), 1),
            nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

TEST_F(StoreTest, StaleHandlesAreErrorsNotCrashes) {
  StoreHandle store = openStore("CA");
  void* closed = store.get();
  ASSERT_TRUE(CertCloseStore(store.release(), 0));
  SetLastError(0);
  EXPECT_FALSE(CertCloseStore(closed, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CertEnumCertificatesInStore(closed, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  // This address was never handed out as a context. The call has to refuse it without reading a
  // CERT_CONTEXT there, which would run past the int.
  EXPECT_FALSE(CertFreeCertificateContext(reinterpret_cast<PCCERT_CONTEXT>(&local)));
}

// Two hosts add certificates to one store and change properties of the same
// certificates at the same moment: every certificate and every change is kept.
TEST_F(StoreTest, TwoProcessesChangingOneStoreLoseNothing) {
  const std::vector<std::string> shared = pemCertificates(fixtureBytes("bulk-a.pem"));
  const std::vector<std::string> own = pemCertificates(fixtureBytes("bulk-b.pem"));
  ASSERT_EQ(shared.size(), 30u);
  {
    StoreHandle store = openStore("MY");
    for (const auto& der : shared) addCertificate(store.get(), der);
  }
  // The pipe is a starting gate: no byte is ever written, and read returns 0 in both children once
  // the last write end is closed.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = quori::test::forkSingleThreaded();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child has to drop its own copy of the write end, or its read would wait for itself and
      // never end.
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 0) _exit(3);  // wait until the parent closes the pipe
      // Failures are counted and passed on as the exit status, since a gtest failure recorded in a
      // child does not reach the parent. The most possible is 30 property changes + 15 adds = 45,
      // well inside the 8 bits of an exit status.
      int failures = 0;
      HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
      for (size_t i = 0; i < shared.size(); ++i) {
        // Child 0 names the shared certificates, child 1 links them to keys,
        // and each adds half of the other bundle.
        const auto& der = own[i];
        if (i % 2 == static_cast<size_t>(child) &&
            !CertAddEncodedCertificateToStore(
                store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, nullptr)) {
          ++failures;
        }
        unsigned char hash[20];
        SHA1(reinterpret_cast<const unsigned char*>(shared[i].data()), shared[i].size(), hash);
        CRYPT_HASH_BLOB blob{20, hash};
        PCCERT_CONTEXT context = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_SHA1_HASH, &blob, nullptr);
        std::u16string text = child == 0 ? u"name" : u"key";
        // One character tells the certificates apart: index 0 gives nameA or keyA, index 29 gives
        // code 65 + 29 = 94, still ASCII. The parent builds the same texts to compare.
        text += static_cast<char16_t>(u'A' + i);
        // The size is in bytes and includes the terminator: nameA has 5 characters, so 2 * (5 + 1)
        // = 12.
        CRYPT_DATA_BLOB name{static_cast<DWORD>(2 * (text.size() + 1)),
                             reinterpret_cast<BYTE*>(text.data())};
        std::u16string provider = MS_ENH_RSA_AES_PROV_W;
        CRYPT_KEY_PROV_INFO info{text.data(), provider.data(), PROV_RSA_AES,  0,
                                 0,           nullptr,         AT_KEYEXCHANGE};
        const BOOL ok =
            child == 0
                ? CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &name)
                : CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
        if (!ok) ++failures;
        CertFreeCertificateContext(context);
      }
      CertCloseStore(store, 0);
      // _exit skips destructors and exit handlers, which are left to the parent's copy of the
      // test.
      _exit(failures);
    }
    children.push_back(pid);
  }
  close(start[0]);
  // Closing the parent's write end is what releases the children; until then both wait in read, so
  // that their changes overlap.
  close(start[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  StoreHandle store = openStore("MY");
  EXPECT_EQ(thumbprintsIn(store.get()).size(), shared.size() + own.size());
  // Each shared certificate got its name from one process and its key from the other, so a write
  // that replaced the properties from an older view would lose one of the two.
  for (size_t i = 0; i < shared.size(); ++i) {
    ContextHandle found = findBySha1(store.get(), shared[i]);
    ASSERT_TRUE(found);
    EXPECT_EQ(friendlyNameOf(found.get()), "name" + std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(keyContainerOf(found.get()), "key" + std::string(1, static_cast<char>('A' + i)));
  }
  for (const std::string& entry : filesUnder(dataFolder())) {
    EXPECT_EQ(entry.find(".tmp-"), std::string::npos) << entry;
  }
}

}  // namespace
