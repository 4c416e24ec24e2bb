// Key containers: their flags, names, key generation with the size asked
// for, keys that are never replaced, key blobs, and a key pair that waits on
// disk for the certificate issued for it.
#include "CertStoreTestSupport.h"
#include "KeyBlobReader.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace certstore_test;
using quori::test::fileExists;
using quori::test::readFile;
using quori::test::writeFile;

namespace {

class KeyContainerTest : public CertStoreTest {
 protected:
  // Takes the name as it stands on disk, so a caller must already have percent-encoded the
  // characters that need it.
  std::string containerFolder(const std::string& encodedName, bool machine = false) const {
    return dataFolder() + (machine ? "/keys/machine/" : "/keys/user/") + encodedName;
  }
};

// A provider handle released when it goes.
struct Provider {
  // 0 means that nothing is held, which is also what a failed or deleting acquire leaves.
  // Releasing in the destructor covers tests that an ASSERT leaves early.
  HCRYPTPROV handle = 0;
  ~Provider() {
    if (handle) CryptReleaseContext(handle, 0);
  }
};

// Pass a Provider that holds nothing: success overwrites the handle, and an earlier one would
// never be released.
BOOL acquire(Provider& provider, const std::u16string& name, DWORD flags) {
  return CryptAcquireContextW(&provider.handle, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              flags);
}

std::string exportBlob(HCRYPTKEY key, DWORD type) {
  // The usual two calls: with no buffer the function reports the size needed, and the second call
  // fills a buffer of that size.
  DWORD length = 0;
  EXPECT_TRUE(CryptExportKey(key, 0, type, 0, nullptr, &length)) << std::hex << GetLastError();
  std::string blob(length, '\0');
  EXPECT_TRUE(CryptExportKey(key, 0, type, 0, reinterpret_cast<BYTE*>(blob.data()), &length));
  // The second call writes back the length it used, and the blob is cut to that.
  blob.resize(length);
  return blob;
}

EVP_PKEY* readPkcs8(const std::string& path) {
  const std::string der = readFile(path);
  // d2i_AutoPrivateKey moves the pointer it is given, so it gets a copy and not the start of the
  // string. The result is null when the bytes cannot be read as a key, and otherwise the caller
  // frees it.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
}

// The steps form one story about a single container name, so their order matters: each relies on
// what the earlier ones created or deleted.
TEST_F(KeyContainerTest, ContainerFlagsOpenCreateAndDelete) {
  const struct {
    const char* step;
    const char16_t* provider;
    DWORD type;
    DWORD flags;
    DWORD error;  // 0: succeeds
  } steps[] = {
      {"open missing", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0, NTE_BAD_KEYSET},
      {"create", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET, 0},
      {"create again", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET, NTE_EXISTS},
      {"open", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0, 0},
      {"open, default provider", nullptr, PROV_RSA_AES, CRYPT_SILENT, 0},
      {"machine has its own containers", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_MACHINE_KEYSET,
       NTE_BAD_KEYSET},
      {"create for the machine", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
       CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET, 0},
      {"other provider", u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_AES, 0,
       NTE_KEYSET_NOT_DEF},
      {"other provider type", MS_ENH_RSA_AES_PROV_W, 1, 0, NTE_PROV_TYPE_NOT_DEF},
      {"no container (verify context)", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0xF0000000,
       NTE_BAD_FLAGS},
      {"create and delete", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
       CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
      {"delete", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET, 0},
      {"open deleted", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0, NTE_BAD_KEYSET},
      {"delete deleted", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET, NTE_BAD_KEYSET},
      {"the machine's stays", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_MACHINE_KEYSET, 0},
  };
  for (const auto& s : steps) {
    // Made anew for each step, so the handle of one step is released before the next step opens or
    // deletes the container.
    Provider provider;
    // Clears the error of the step before, so a call that fails without setting its own error is
    // noticed.
    SetLastError(0);
    const BOOL ok =
        CryptAcquireContextW(&provider.handle, u"signing-key", s.provider, s.type, s.flags);
    EXPECT_EQ(ok, s.error == 0 ? TRUE : FALSE) << s.step;
    if (s.error) {
      EXPECT_EQ(GetLastError(), s.error) << s.step;
      EXPECT_EQ(provider.handle, 0u) << s.step;
    } else {
      // Deleting succeeds but opens nothing, so a handle is expected only from the successful
      // steps that do not delete.
      EXPECT_EQ(provider.handle != 0, !(s.flags & CRYPT_DELETEKEYSET)) << s.step;
    }
  }
  // After the steps the machine's container is still there, open to its owner alone, while the
  // user's container of the same name is gone.
  EXPECT_EQ(modeOf(containerFolder("signing-key", true)), 0700u);
  EXPECT_FALSE(fileExists(containerFolder("signing-key")));
}

TEST_F(KeyContainerTest, ContainerNamesStayInsideTheirFolder) {
  // Names that would be paths or special folder entries, one with a space and a non-ASCII letter,
  // and one that already looks percent-encoded.
  const std::string names[] = {"../escape", "a/b", ".", "..", "Jo\xC3\xA3o Silva", "%41"};
  for (const std::string& name : names) {
    Provider created;
    ASSERT_TRUE(acquire(created, wide(name), CRYPT_NEWKEYSET)) << name;
    // Opening by the same raw name must lead to the folder that creating it made, so the encoding
    // has to give the same result each time.
    Provider opened;
    EXPECT_TRUE(acquire(opened, wide(name), 0)) << name;
  }
  std::vector<std::string> folders = filesUnder(dataFolder());
  // Had a name such as ../escape been used as a path, its folder would appear elsewhere under the
  // data folder and fail this check.
  for (const std::string& path : folders) {
    EXPECT_TRUE(path == dataFolder() + "/keys" || path.rfind(dataFolder() + "/keys/user", 0) == 0)
        << path;
  }
  // 2 + 6 + 1 = 9 entries. A smaller number would mean that two names share a folder or that one
  // was made outside.
  EXPECT_EQ(folders.size(),
            2u + std::size(names) + 1);  // keys, keys/user, the containers, the lock
  // Dots and slashes are encoded here, ã becomes its two UTF-8 bytes C3 and A3, and the percent
  // sign itself becomes %25. That last rule keeps the name %41 apart from the name A.
  EXPECT_TRUE(fileExists(containerFolder("%2E%2E%2Fescape")));
  EXPECT_TRUE(fileExists(containerFolder("Jo%C3%A3o%20Silva")));
  EXPECT_TRUE(fileExists(containerFolder("%2541")));

  Provider byDefault;  // no name: the user's default container
  EXPECT_TRUE(
      CryptAcquireContextW(&byDefault.handle, nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
  Provider tooLong;
  // Each slash becomes the three characters %2F, so 200 of them make an encoded name of 600,
  // beyond the 255 bytes a file name can usually have.
  EXPECT_FALSE(acquire(tooLong, std::u16string(200, u'/'), CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET_PARAM);
}

TEST_F(KeyContainerTest, ALockFileThatIsALinkIsRefusedAndNothingIsMadeThroughIt) {
  {
    // Creating this container also makes the lock file that is replaced below. The scope releases
    // the handle before that happens.
    Provider first;
    ASSERT_TRUE(acquire(first, u"first", CRYPT_NEWKEYSET));
  }
  const std::string lock = containerFolder(".lock");
  ASSERT_EQ(std::remove(lock.c_str()), 0);
  // The link points to a file that does not exist. Opening the lock through it with permission to
  // create would make that file.
  ASSERT_EQ(::symlink(file("planted").c_str(), lock.c_str()), 0);
  Provider second;
  // Both effects are checked below: no container without a proper lock, and no file at the far end
  // of the link.
  EXPECT_FALSE(acquire(second, u"second", CRYPT_NEWKEYSET));
  EXPECT_FALSE(fileExists(containerFolder("second")));
  EXPECT_FALSE(fileExists(file("planted")));
  Provider first;
  EXPECT_TRUE(acquire(first, u"first", 0));  // reading takes no lock
}

TEST_F(KeyContainerTest, RequestedKeySizeIsHonouredOrRefused) {
  // The upper 16 bits of the flags carry the key size, so 512u << 16 asks for 512 bits. Zero there
  // means the default, 2048. Of the refused sizes, 256 is below the smallest accepted here, 1001
  // is no multiple of 8 and 16392 is 8 more than 16384.
  const struct {
    const char* name;
    DWORD flags;
    unsigned bits;  // 0: refused with NTE_BAD_FLAGS
  } cases[] = {
      {"size-512", (512u << 16) | CRYPT_EXPORTABLE, 512},
      {"size-1032", 1032u << 16, 1032},
      {"size-default", CRYPT_EXPORTABLE, 2048},
      {"size-256", 256u << 16, 0},
      {"size-1001", 1001u << 16, 0},
      {"size-16392", 16392u << 16, 0},
  };
  for (const auto& c : cases) {
    Provider provider;
    ASSERT_TRUE(acquire(provider, wide(c.name), CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    const BOOL ok = CryptGenKey(provider.handle, AT_KEYEXCHANGE, c.flags, &key);
    const std::string keyFile = containerFolder(c.name) + "/exchange.p8";
    if (c.bits == 0) {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS) << c.name;
      // A refused size must leave no key file behind, as that would block the slot for a later
      // request.
      EXPECT_FALSE(fileExists(keyFile)) << c.name;
      continue;
    }
    ASSERT_TRUE(ok) << c.name << " " << std::hex << GetLastError();
    // The public part can be exported even for the size-1032 key, which was made without
    // CRYPT_EXPORTABLE.
    EXPECT_EQ(readKeyBlob(exportBlob(key, PUBLICKEYBLOB)).bits, c.bits) << c.name;
    // openssl reads the stored file itself, so the size is confirmed without relying on the code
    // that wrote it.
    const std::string text = mustRun("openssl pkey -inform DER -in " + keyFile + " -noout -text");
    EXPECT_NE(text.find("Private-Key: (" + std::to_string(c.bits) + " bit"), std::string::npos)
        << text;
    EXPECT_EQ(modeOf(keyFile), 0600u);
    CryptDestroyKey(key);
  }
}

TEST_F(KeyContainerTest, KeyInAContainerIsNeverReplaced) {
  {
    Provider provider;
    ASSERT_TRUE(acquire(provider, u"installed", CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(
        CryptGenKey(provider.handle, AT_KEYEXCHANGE, (512u << 16) | CRYPT_EXPORTABLE, &key));
    CryptDestroyKey(key);
  }
  const std::string keyFile = containerFolder("installed") + "/exchange.p8";
  // The bytes are kept for comparison, so even a rewrite with a different key of the same size
  // would be noticed.
  const std::string before = readFile(keyFile);

  // A second key pair under the same name: creating the container fails, and
  // a key generated into the opened container does not replace the first.
  Provider second;
  EXPECT_FALSE(acquire(second, u"installed", CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  // The failed acquire above left the handle at 0, so the same Provider can be used again without
  // losing one.
  ASSERT_TRUE(acquire(second, u"installed", 0));
  HCRYPTKEY key = 0;
  // AT_KEYEXCHANGE and CALG_RSA_KEYX are two ways to name the same slot, and neither may get past
  // the check for an existing key.
  for (const ALG_ID slot : {AT_KEYEXCHANGE, CALG_RSA_KEYX}) {
    EXPECT_FALSE(CryptGenKey(second.handle, slot, (512u << 16) | CRYPT_EXPORTABLE, &key));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
  }
  EXPECT_EQ(readFile(keyFile), before);
  // The other slot is free.
  EXPECT_TRUE(CryptGenKey(second.handle, AT_SIGNATURE, 512u << 16, &key));
  CryptDestroyKey(key);
  EXPECT_TRUE(fileExists(containerFolder("installed") + "/signature.p8"));
}

TEST_F(KeyContainerTest, GenerationFlagsAndAlgorithms) {
  // The first two cases differ in the silent context: a key that wants the user's consent is
  // accepted in an ordinary context, but refused where nothing may be shown. A request for strong
  // protection is refused outright instead of being quietly weakened.
  const struct {
    const char* name;
    bool silent;
    ALG_ID algId;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"user protected", false, AT_KEYEXCHANGE,
       (512u << 16) | CRYPT_USER_PROTECTED | CRYPT_EXPORTABLE, 0},
      {"user protected, silent", true, AT_KEYEXCHANGE, (512u << 16) | CRYPT_USER_PROTECTED,
       NTE_SILENT_CONTEXT},
      {"strong protection", false, AT_KEYEXCHANGE,
       (512u << 16) | CRYPT_FORCE_KEY_PROTECTION_HIGH | CRYPT_EXPORTABLE, NTE_BAD_FLAGS},
      {"unknown flag", false, AT_KEYEXCHANGE, (512u << 16) | 0x100, NTE_BAD_FLAGS},
      {"not a key algorithm", false, CALG_SHA_256, 512u << 16, NTE_BAD_ALGID},
      {"signature slot", false, CALG_RSA_SIGN, 512u << 16, 0},
  };
  for (const auto& c : cases) {
    Provider provider;
    ASSERT_TRUE(acquire(provider, wide(c.name), CRYPT_NEWKEYSET | (c.silent ? CRYPT_SILENT : 0)));
    HCRYPTKEY key = 0;
    // Cleared after the container is made, so the error checked below can only come from
    // CryptGenKey.
    SetLastError(0);
    const BOOL ok = CryptGenKey(provider.handle, c.algId, c.flags, &key);
    EXPECT_EQ(ok, c.error == 0 ? TRUE : FALSE) << c.name;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // key is still 0 if the call made none, and then there is nothing to destroy.
    if (key) CryptDestroyKey(key);
  }
}

TEST_F(KeyContainerTest, KeyBlobsDescribeTheStoredKey) {
  Provider provider;
  ASSERT_TRUE(acquire(provider, u"blobs", CRYPT_NEWKEYSET));
  HCRYPTKEY exportable = 0;
  HCRYPTKEY locked = 0;
  // 1032 bits: the halves (65 bytes) are not a quarter of the modulus bytes rounded down.
  ASSERT_TRUE(
      CryptGenKey(provider.handle, AT_KEYEXCHANGE, (1032u << 16) | CRYPT_EXPORTABLE, &exportable));
  // Made without CRYPT_EXPORTABLE and in the other slot, for the refusal and the algorithm check
  // further down.
  ASSERT_TRUE(CryptGenKey(provider.handle, AT_SIGNATURE, 512u << 16, &locked));
  // The reference is read straight from the key file, so a blob is compared with what is on disk
  // and not with another answer of the same interface.
  EVP_PKEY* stored = readPkcs8(containerFolder("blobs") + "/exchange.p8");
  ASSERT_NE(stored, nullptr);

  DWORD length = 0;
  ASSERT_TRUE(CryptExportKey(exportable, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
  // Header, modulus, five halves and the private exponent: 20 + 129 + 325 + 129 = 603 bytes.
  EXPECT_EQ(length, 20u + 129 + 5 * 65 + 129);
  // One byte short is enough for a refusal, and the length must then come back as the full size,
  // so that a caller can allocate and try again.
  std::string tooSmall(length - 1, '\0');
  DWORD smallLength = length - 1;
  EXPECT_FALSE(CryptExportKey(exportable, 0, PRIVATEKEYBLOB, 0,
                              reinterpret_cast<BYTE*>(tooSmall.data()), &smallLength));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(smallLength, length);

  ParsedBlob privateBlob = readKeyBlob(exportBlob(exportable, PRIVATEKEYBLOB));
  ASSERT_TRUE(privateBlob.key);
  EXPECT_EQ(privateBlob.type, 7);
  EXPECT_EQ(privateBlob.algId, CALG_RSA_KEYX);
  EXPECT_EQ(privateBlob.bits, 1032u);
  for (const char* name :
       {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
        OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    // Both must start as null, which makes EVP_PKEY_get_bn_param allocate the numbers. They are
    // then freed here.
    BIGNUM* fromBlob = nullptr;
    BIGNUM* fromFile = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(privateBlob.key.get(), name, &fromBlob)) << name;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(stored, name, &fromFile)) << name;
    EXPECT_EQ(BN_cmp(fromBlob, fromFile), 0) << name;
    BN_free(fromBlob);
    BN_free(fromFile);
  }
  // openssl finds the numbers of the blob consistent with each other.
  BIO* out = BIO_new_file(file("from-blob.pem").c_str(), "w");
  PEM_write_bio_PrivateKey(out, privateBlob.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(out);
  EXPECT_NE(mustRun("openssl pkey -check -noout -in " + file("from-blob.pem")).find("Key is valid"),
            std::string::npos);

  ParsedBlob publicBlob = readKeyBlob(exportBlob(exportable, PUBLICKEYBLOB));
  ASSERT_TRUE(publicBlob.key);
  EXPECT_EQ(publicBlob.type, 6);
  // EVP_PKEY_eq compares the public parts and returns 1 for equal. Other results can be negative,
  // so the exact value is checked.
  EXPECT_EQ(EVP_PKEY_eq(publicBlob.key.get(), stored), 1);

  // A key made without CRYPT_EXPORTABLE gives its public part only.
  EXPECT_FALSE(CryptExportKey(locked, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
  ParsedBlob signaturePublic = readKeyBlob(exportBlob(locked, PUBLICKEYBLOB));
  // The algorithm in the blob follows the slot: the exchange key above gave CALG_RSA_KEYX.
  EXPECT_EQ(signaturePublic.algId, CALG_RSA_SIGN);
  // Whether a key may be exported is kept beside it on disk, so the rule also holds for a process
  // that opens the container later.
  EXPECT_EQ(readFile(containerFolder("blobs") + "/signature.info"), "exportable=0\n");
  EXPECT_EQ(readFile(containerFolder("blobs") + "/exchange.info"), "exportable=1\n");

  EVP_PKEY_free(stored);
  CryptDestroyKey(exportable);
  CryptDestroyKey(locked);
  // A destroyed handle is no longer known, so destroying it again is reported as a bad key.
  EXPECT_FALSE(CryptDestroyKey(locked));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
}

// The host ends after making a key pair; the certificate issued for it comes
// days later, in another run, and must still meet its key.
TEST_F(KeyContainerTest, GeneratedKeyPairMeetsCertificateIssuedInLaterProcess) {
  // The child shares no memory with the test after the fork, so the public key comes back through
  // this file.
  const std::string blobFile = file("public.blob");
  const pid_t pid = quori::test::forkSingleThreaded();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Plain handles and exit codes are used here because a failed gtest assertion in the child
    // would not reach the parent's results.
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    if (!CryptAcquireContextW(&provider, u"request-2024", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET) ||
        !CryptGenKey(provider, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key)) {
      _exit(1);
    }
    DWORD length = 0;
    CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &length);
    std::string blob(length, '\0');
    CryptExportKey(key, 0, PUBLICKEYBLOB, 0, reinterpret_cast<BYTE*>(blob.data()), &length);
    writeFile(blobFile, blob);
    // _exit skips destructors and exit handlers, so the child does not clean up the folders that
    // the parent still uses. The handles are not released either: the key pair has to be on disk
    // already.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // From here on the key pair exists only in the container, as the process that made it has ended.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The CA issues a certificate for the public key.
  ParsedBlob requested = readKeyBlob(readFile(blobFile));
  ASSERT_TRUE(requested.key);
  writeFile(file("requested.pem"), publicPem(requested.key.get()));
  // A request has to be signed with a private key, and openssl has only the public half of the new
  // pair. It is therefore signed with the intermediate's key, and -force_pubkey then puts the
  // requested key into the certificate.
  mustRun("openssl req -new -key " + fixture("inter.key") + " -subj /CN=Issued -out " +
          file("issued.csr") + " && openssl x509 -req -in " + file("issued.csr") +
          " -force_pubkey " + file("requested.pem") + " -CA " + fixture("inter.pem") + " -CAkey " +
          fixture("inter.key") + " -set_serial 77 -days 30 -out " + file("issued.pem"));

  // The tool is given the certificate alone and has to find the waiting container by itself.
  const auto added = runTool({"add", "MY", file("issued.pem")});
  EXPECT_EQ(added.exitStatus, 0) << added.err;
  EXPECT_NE(added.out.find("(with its private key)"), std::string::npos) << added.out;

  StoreHandle my = openStore("MY");
  mustRun("openssl x509 -in " + file("issued.pem") + " -outform DER -out " + file("issued.der"));
  const std::string issuedDer = readFile(file("issued.der"));
  ContextHandle issued = findBySha1(my.get(), issuedDer);
  ASSERT_TRUE(issued);
  // The stored certificate now names the container made by the ended process.
  EXPECT_EQ(keyContainerOf(issued.get()), "request-2024");
  NCRYPT_KEY_HANDLE key = 0;
  DWORD keySpec = 0;
  BOOL mustFree = FALSE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(issued.get(), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG,
                                                nullptr, &key, &keySpec, &mustFree));
  // printf adds no line break and -binary writes the raw hash, so the file holds exactly the 32
  // bytes passed to NCryptSignHash.
  mustRun("printf issued | openssl dgst -sha256 -binary -out " + file("digest"));
  const std::string digest = readFile(file("digest"));
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  // An RSA signature is as long as the modulus: 1024 bits are 128 bytes.
  std::string signature(128, '\0');
  DWORD length = 0;
  ASSERT_EQ(
      NCryptSignHash(key, &padding, reinterpret_cast<const BYTE*>(digest.data()), 32,
                     reinterpret_cast<BYTE*>(signature.data()), 128, &length, BCRYPT_PAD_PKCS1),
      0);
  writeFile(file("signature"), signature.substr(0, length));
  // The check uses the public key inside the certificate, so it succeeds only if the private key
  // that signed is its counterpart.
  mustRun("openssl pkeyutl -verify -certin -inkey " + file("issued.pem") +
          " -pkeyopt digest:sha256 -in " + file("digest") + " -sigfile " + file("signature"));
  NCryptFreeObject(key);
}

}  // namespace
