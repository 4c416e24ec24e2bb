// Signing and decryption with the keys of the containers and of the
// certificates, checked by openssl: the legacy interface gives signatures
// least significant byte first, the key-storage interface most significant
// byte first.
#include "CertStoreTestSupport.h"

#include <algorithm>

using namespace certstore_test;
using quori::test::readFile;
using quori::test::shell;
using quori::test::writeFile;

namespace {

// One algorithm under the names used by the three parties: algId for the legacy hash object,
// cngName for the key-storage padding, opensslName for the command line. The entries of a row must
// agree, or openssl checks a different hash from the one signed.
struct HashCase {
  ALG_ID algId;
  const char16_t* cngName;  // null: the bytes are signed as given
  const char* opensslName;
};

const HashCase kHashes[] = {
    {CALG_SHA1, BCRYPT_SHA1_ALGORITHM, "sha1"},
    {CALG_SHA_256, BCRYPT_SHA256_ALGORITHM, "sha256"},
    {CALG_SHA_384, BCRYPT_SHA384_ALGORITHM, "sha384"},
    {CALG_SHA_512, BCRYPT_SHA512_ALGORITHM, "sha512"},
};

// Works on its own copy, so callers can pass the same signature in both byte orders. An RSA
// signature is one large number, which is why the whole string is reversed and not words within
// it.
std::string reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Runs openssl as the independent judge of what the certificate store's keys produce. The helpers
// pass data through files with fixed names, so each call overwrites the "message" or "signature"
// of the call before, and a digest file must still be in place when opensslVerifies reads it.
class SigningTest : public CertStoreTest {
 protected:
  // Digest of text by openssl, into a file; returns the digest.
  std::string digestFile(const std::string& text, const char* hash, const std::string& name) {
    writeFile(file("message"), text);
    // With -binary the file holds the raw digest, which serves both as input to pkeyutl and as the
    // bytes handed to NCryptSignHash.
    mustRun(std::string("openssl dgst -") + hash + " -binary -out " + file(name) + " " +
            file("message"));
    return readFile(file(name));
  }

  // Whether openssl accepts signature over the digest (or the raw bytes when
  // hash is null) with the key of `keyArgument`.
  bool opensslVerifies(const std::string& keyArgument, const char* hash, const std::string& input,
                       const std::string& signature) {
    writeFile(file("signature"), signature);
    std::string command = "openssl pkeyutl -verify " + keyArgument + " -in " + input +
                          " -sigfile " + file("signature");
    // With a digest named, pkeyutl expects a DigestInfo around the input and checks the algorithm
    // too; without one it compares the unpadded bytes directly.
    if (hash) command += std::string(" -pkeyopt digest:") + hash;
    std::string output;
    // Asks for both the exit status and the message, so a command that ends well without verifying
    // anything isn't taken for success.
    return shell(command, &output) == 0 &&
           output.find("Signature Verified Successfully") != std::string::npos;
  }

  // The leaf certificate of the fixtures with its key, in the personal store.
  ContextHandle leafWithKey(HCERTSTORE my) {
    // The imported store closes when this function returns. The returned leaf comes from my, and
    // its key link was carried over by the add.
    StoreHandle imported = importPfx("leaf.p12", u"leaf-secret");
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(imported.get(), nullptr); context;
         context = CertEnumCertificatesInStore(imported.get(), context)) {
      // Adds each certificate of the archive, not just the leaf, so tests that call this find the
      // issuers in the store as well.
      EXPECT_TRUE(CertAddCertificateContextToStore(my, context, CERT_STORE_ADD_NEWER, nullptr));
    }
    return findBySha1(my, fixtureBytes("leaf.der"));
  }
};

TEST_F(SigningTest, LegacySignaturesComeLeastSignificantByteFirst) {
  HCRYPTPROV provider = 0;
  // CRYPT_NEWKEYSET makes the container "signer", and that name is part of the key file's path
  // below.
  ASSERT_TRUE(CryptAcquireContextW(&provider, u"signer", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                   CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  // The upper 16 bits of the flags give the key length: 1024 bits makes signatures of 1024 / 8 =
  // 128 bytes. The largest case fits, as a SHA-512 DigestInfo of 19 + 64 bytes plus at least 11
  // bytes of padding comes to 94.
  ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
  // The public key is taken from the stored key file, so verification also shows that the file
  // holds the key that signs.
  mustRun("openssl pkey -inform DER -in " + dataFolder() +
          "/keys/user/signer/exchange.p8 -pubout -out " + file("public.pem"));
  const std::string publicKey = "-pubin -inkey " + file("public.pem");

  for (const HashCase& h : kHashes) {
    digestFile("first part, second part", h.opensslName, "digest");
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, h.algId, 0, 0, &hash)) << h.opensslName;
    // The text goes in as 12 and 11 bytes and must give the same digest as the 23 bytes openssl
    // hashed in one piece.
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("first part, "), 12, 0));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("second part"), 11, 0));
    DWORD length = 0;
    // Asking for the size with a null buffer must not finish the hash, since the same object is
    // signed with further down.
    ASSERT_TRUE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &length));
    EXPECT_EQ(length, 128u);
    std::string signature(length, '\0');
    // One byte short, 127 instead of 128. It is a separate variable because the call may write to
    // it, while length must stay 128 for the real call. This failure must leave the hash usable
    // too.
    DWORD small = length - 1;
    EXPECT_FALSE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0,
                                reinterpret_cast<BYTE*>(signature.data()), &small));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_TRUE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0,
                               reinterpret_cast<BYTE*>(signature.data()), &length));

    EXPECT_TRUE(opensslVerifies(publicKey, h.opensslName, file("digest"), reversed(signature)))
        << h.opensslName;
    // The unreversed bytes must fail; otherwise the check above would not prove the byte order.
    EXPECT_FALSE(opensslVerifies(publicKey, h.opensslName, file("digest"), signature))
        << h.opensslName;
    // The hash is finished once signed.
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    ASSERT_TRUE(CryptDestroyHash(hash));
  }

  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(provider, 0, 0, 0, &hash));  // a hash name the caller did not know
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
  DWORD length = 0;
  // Only an AT_KEYEXCHANGE key was generated in this container, so asking for AT_SIGNATURE fails
  // even when just the size is wanted.
  EXPECT_FALSE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  CryptDestroyHash(hash);
  CryptDestroyKey(key);
  // The hash and key are destroyed before the provider they belong to. A second release must then
  // be refused with an error.
  ASSERT_TRUE(CryptReleaseContext(provider, 0));
  EXPECT_FALSE(CryptReleaseContext(provider, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST_F(SigningTest, CertificateKeySignsThroughTheKeyStorageInterface) {
  StoreHandle my = openStore("MY");
  ContextHandle leaf = leafWithKey(my.get());
  ASSERT_TRUE(leaf);
  NCRYPT_KEY_HANDLE key = 0;
  DWORD keySpec = 0;
  BOOL mustFree = FALSE;
  // Without the cache flag the caller owns the handle, which is why mustFree is expected to be
  // true and the test frees the key itself.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(leaf.get(), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG,
                                                nullptr, &key, &keySpec, &mustFree))
      << std::hex << GetLastError();
  // This value tells the caller that the handle belongs to the key-storage interface and must not
  // go to the legacy functions.
  EXPECT_EQ(keySpec, CERT_NCRYPT_KEY_SPEC);
  EXPECT_TRUE(mustFree);
  const std::string certificate = "-certin -inkey " + fixture("leaf.pem");

  for (const HashCase& h : kHashes) {
    // Unlike the legacy interface, NCryptSignHash takes a finished digest, so openssl's digest is
    // passed in directly.
    const std::string digest =
        digestFile("signed through the key-storage interface", h.opensslName, "digest");
    // The algorithm name selects the DigestInfo put in front of the digest, so it must match the
    // hash that made it.
    BCRYPT_PKCS1_PADDING_INFO padding{h.cngName};
    DWORD size = 0;
    ASSERT_EQ(
        NCryptSignHash(key, &padding, reinterpret_cast<const BYTE*>(digest.data()),
                       static_cast<DWORD>(digest.size()), nullptr, 0, &size, BCRYPT_PAD_PKCS1),
        0);
    EXPECT_EQ(size, 128u);
    std::string signature(size, '\0');
    ASSERT_EQ(
        NCryptSignHash(key, &padding, reinterpret_cast<const BYTE*>(digest.data()),
                       static_cast<DWORD>(digest.size()), reinterpret_cast<BYTE*>(signature.data()),
                       size, &size, BCRYPT_PAD_PKCS1),
        0);
    EXPECT_TRUE(opensslVerifies(certificate, h.opensslName, file("digest"), signature))
        << h.opensslName;
    // The counterpart of the legacy test: here the reversed bytes are the ones that must fail.
    EXPECT_FALSE(opensslVerifies(certificate, h.opensslName, file("digest"), reversed(signature)));
  }

  // No algorithm: the bytes are signed as they are, without a DigestInfo.
  writeFile(file("raw"), "bytes signed as given");
  BCRYPT_PKCS1_PADDING_INFO none{nullptr};
  std::string signature(128, '\0');
  DWORD size = 0;
  // The 21 bytes given are no known digest length, so this works only because a null algorithm
  // skips that check.
  ASSERT_EQ(NCryptSignHash(key, &none, reinterpret_cast<const BYTE*>("bytes signed as given"), 21,
                           reinterpret_cast<BYTE*>(signature.data()), 128, &size, BCRYPT_PAD_PKCS1),
            0);
  EXPECT_TRUE(opensslVerifies(certificate, nullptr, file("raw"), signature));

  const std::string digest = digestFile("x", "sha256", "digest");
  // Each row departs from a working call in one field: a digest of 20 bytes where SHA-256 has 32,
  // or a buffer of 127 bytes for a signature of 128. The name "SHA-256" fails because the
  // interface spells it without the hyphen.
  const struct {
    const char* name;
    const char16_t* algorithm;
    DWORD digestLength;
    DWORD bufferLength;
    DWORD flags;
    DWORD status;
  } failures[] = {
      {"hash name outside the table", u"SHA-256", 32, 128, BCRYPT_PAD_PKCS1, NTE_INVALID_PARAMETER},
      {"digest of another length", BCRYPT_SHA256_ALGORITHM, 20, 128, BCRYPT_PAD_PKCS1,
       NTE_INVALID_PARAMETER},
      {"no padding", BCRYPT_SHA256_ALGORITHM, 32, 128, 0, NTE_INVALID_PARAMETER},
      {"other padding", BCRYPT_SHA256_ALGORITHM, 32, 128, 0x8, NTE_BAD_FLAGS},
      {"buffer too small", BCRYPT_SHA256_ALGORITHM, 32, 127, BCRYPT_PAD_PKCS1,
       NTE_BUFFER_TOO_SMALL},
  };
  for (const auto& f : failures) {
    BCRYPT_PKCS1_PADDING_INFO padding{f.algorithm};
    // The returned status is signed, so it is cast to compare with the DWORD kept in the table.
    EXPECT_EQ(static_cast<DWORD>(NCryptSignHash(
                  key, &padding, reinterpret_cast<const BYTE*>(digest.data()), f.digestLength,
                  reinterpret_cast<BYTE*>(signature.data()), f.bufferLength, &size, f.flags)),
              f.status)
        << f.name;
  }
  // Must come after the failure cases, which all use this handle; success here also shows that
  // they left it valid.
  EXPECT_EQ(NCryptFreeObject(key), 0);
  // Even a size query must reject the freed handle.
  EXPECT_EQ(static_cast<DWORD>(NCryptSignHash(key, &none, reinterpret_cast<const BYTE*>("x"), 1,
                                              nullptr, 0, &size, BCRYPT_PAD_PKCS1)),
            NTE_INVALID_HANDLE);
}

TEST_F(SigningTest, CertificateKeySignsThroughTheLegacyInterface) {
  StoreHandle my = openStore("MY");
  ContextHandle leaf = leafWithKey(my.get());
  HCRYPTPROV provider = 0;
  DWORD keySpec = 0;
  // With flags of 0 the call gives a legacy provider instead of a key-storage handle, and keySpec
  // then says which of the container's keys to sign with.
  ASSERT_TRUE(
      CryptAcquireCertificatePrivateKey(leaf.get(), 0, nullptr, &provider, &keySpec, nullptr));
  EXPECT_EQ(keySpec, AT_KEYEXCHANGE);
  const std::string digest = digestFile("legacy", "sha256", "digest");
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
  // Hashes the same six letters that digestFile gave to openssl; the two texts have to be changed
  // together.
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("legacy"), 6, 0));
  std::string signature(128, '\0');
  DWORD length = 128;
  ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, reinterpret_cast<BYTE*>(signature.data()),
                             &length));
  EXPECT_TRUE(opensslVerifies("-certin -inkey " + fixture("leaf.pem"), "sha256", file("digest"),
                              reversed(signature)));
  CryptDestroyHash(hash);
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

TEST_F(SigningTest, CertificateKeyDecrypts) {
  StoreHandle my = openStore("MY");
  ContextHandle leaf = leafWithKey(my.get());
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(leaf.get(), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG,
                                                nullptr, &key, nullptr, nullptr));
  writeFile(file("secret"), "a session key of sorts");
  // pkeyutl pads RSA encryption by PKCS#1 v1.5 unless told otherwise, which matches the
  // NCRYPT_PAD_PKCS1_FLAG used for decryption.
  mustRun("openssl pkeyutl -encrypt -certin -inkey " + fixture("leaf.pem") + " -in " +
          file("secret") + " -out " + file("encrypted"));
  const std::string encrypted = readFile(file("encrypted"));
  DWORD size = 0;
  ASSERT_EQ(NCryptDecrypt(key, reinterpret_cast<const BYTE*>(encrypted.data()), 128, nullptr,
                          nullptr, 0, &size, NCRYPT_PAD_PKCS1_FLAG),
            0);
  // The size query answers with the key's 128 bytes, an upper bound, and not with the length of
  // the hidden text.
  EXPECT_EQ(size, 128u);
  std::string plain(size, '\0');
  ASSERT_EQ(
      NCryptDecrypt(key, reinterpret_cast<const BYTE*>(encrypted.data()), 128, nullptr,
                    reinterpret_cast<BYTE*>(plain.data()), size, &size, NCRYPT_PAD_PKCS1_FLAG),
      0);
  // The second call lowered size to the real length, 22 bytes, so the unused rest of the buffer is
  // cut off before comparing.
  EXPECT_EQ(plain.substr(0, size), "a session key of sorts");

  // Five bytes can't hold the 22 of the plain text, although the ciphertext itself is good.
  EXPECT_EQ(static_cast<DWORD>(NCryptDecrypt(key, reinterpret_cast<const BYTE*>(encrypted.data()),
                                             128, nullptr, reinterpret_cast<BYTE*>(plain.data()), 5,
                                             &size, NCRYPT_PAD_PKCS1_FLAG)),
            NTE_BUFFER_TOO_SMALL);
  // Has the right length for the key but was not made by encrypting, so the refusal must come from
  // the decryption itself and not from a length check.
  const std::string garbage(128, '\x5a');
  EXPECT_EQ(static_cast<DWORD>(NCryptDecrypt(key, reinterpret_cast<const BYTE*>(garbage.data()),
                                             128, nullptr, reinterpret_cast<BYTE*>(plain.data()),
                                             128, &size, NCRYPT_PAD_PKCS1_FLAG)),
            NTE_BAD_DATA);
  NCryptFreeObject(key);
}

// hasPrivateKey asks twice: the key-storage interface, then the legacy one.
bool hasPrivateKey(PCCERT_CONTEXT certificate, DWORD* firstError) {
  // The handles are never freed here: both calls use the cache flag, so they belong to the
  // certificate context. firstError is written only if the first call fails; callers set it to 0
  // beforehand.
  ULONG_PTR key = 0;
  DWORD keySpec = 0;
  BOOL mustFree = FALSE;
  if (CryptAcquireCertificatePrivateKey(
          certificate, CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &key,
          &keySpec, &mustFree)) {
    return true;
  }
  *firstError = GetLastError();
  const bool legacy = CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_CACHE_FLAG,
                                                        nullptr, &key, &keySpec, &mustFree);
  // Both interfaces must give the same reason for a refusal. The last error has to be read before
  // any other call can change it.
  EXPECT_EQ(GetLastError(), *firstError);
  return legacy;
}

TEST_F(SigningTest, OnlyALinkToTheCertificatesOwnKeyGivesAPrivateKey) {
  StoreHandle my = openStore("MY");
  ContextHandle leaf = leafWithKey(my.get());
  HCRYPTPROV provider = 0;
  HCRYPTKEY otherKey = 0;
  ASSERT_TRUE(CryptAcquireContextW(&provider, u"other", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
  // Any key that differs from the one in self.der will do, so a small one of 512 bits saves time.
  ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 512u << 16, &otherKey));
  // Closes only the handles. The container "other" and its key stay, and the table below refers to
  // them by name.
  CryptDestroyKey(otherKey);
  CryptReleaseContext(provider, 0);
  // Makes a container and generates no key in it, for the case where the container exists but the
  // key does not.
  ASSERT_TRUE(CryptAcquireContextW(&provider, u"empty", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
  CryptReleaseContext(provider, 0);

  // A null container leaves the certificate's properties as they are, so the leaf keeps the link
  // from its import and the root stays without one.
  const struct {
    const char* name;
    const char* certificate;
    const char16_t* container;  // null: no key-provider property
    DWORD error;                // 0: has its key
  } cases[] = {
      {"imported with its key", "leaf.der", nullptr, 0},
      {"no key-provider property", "root.der", nullptr, CRYPT_E_NO_KEY_PROPERTY},
      {"container gone", "inter.der", u"never-made", NTE_BAD_KEYSET},
      {"container without that key", "orphan.der", u"empty", NTE_NO_KEY},
      {"another key", "self.der", u"other", NTE_BAD_PUBLIC_KEY},
  };
  for (const auto& c : cases) {
    const std::string der = fixtureBytes(c.certificate);
    ContextHandle found = findBySha1(my.get(), der);
    // Certificates that came with the archive are already in the store; the others are added on
    // first use.
    if (!found) found = addCertificate(my.get(), der);
    if (c.container) setKeyProvider(found.get(), c.container);
    // Stays 0 when the key-storage interface finds the key at once, which is what the first row's
    // error of 0 checks.
    DWORD error = 0;
    EXPECT_EQ(hasPrivateKey(found.get(), &error), c.error == 0) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(SigningTest, CachedKeyGoesWithItsCertificate) {
  StoreHandle my = openStore("MY");
  ContextHandle leaf = leafWithKey(my.get());
  NCRYPT_KEY_HANDLE first = 0;
  NCRYPT_KEY_HANDLE second = 0;
  // Starts as TRUE so that the FALSE expected below can only have been set by the call.
  BOOL mustFree = TRUE;
  const DWORD flags = CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG;
  ASSERT_TRUE(
      CryptAcquireCertificatePrivateKey(leaf.get(), flags, nullptr, &first, nullptr, &mustFree));
  EXPECT_FALSE(mustFree);
  ASSERT_TRUE(
      CryptAcquireCertificatePrivateKey(leaf.get(), flags, nullptr, &second, nullptr, &mustFree));
  // The second request must return the cached handle itself, not another handle to the same key.
  EXPECT_EQ(first, second);
  // The store is still open at this point, so the cached handle must end with the context and not
  // wait for the store to close.
  leaf.reset();  // releases the cached key
  // The old handle value must be refused, which shows that the key was released with the context.
  EXPECT_EQ(static_cast<DWORD>(NCryptFreeObject(first)), NTE_INVALID_HANDLE);
}

}  // namespace
