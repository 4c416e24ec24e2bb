// The key protector of private-key entries and the UTF-16 form of passwords.
#include "KeystoreTestSupport.h"
#include "keystore/JksKeyProtector.h"
#include "keystore/JksPassword.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

using namespace keystore_test;

namespace {

SecureBytes secure(const Bytes& b) { return SecureBytes(b.data(), b.size()); }

// Byte i is (7i + 3) mod 256: 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37. As
// 7 is odd, the pattern repeats after 256 bytes and not sooner, so a misplaced digest-sized block
// shows in the comparison.
Bytes plainOf(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  return b;
}

TEST(JksPasswordTest, PasswordsBecomeUtf16BigEndianOfTheirText) {
  struct Case {
    const char* name;
    std::string password;
    Bytes expected;
  };
  // Worked rows: C3 A9 gives (3 << 6) + 0x29 = 0xE9; F0 9F 98 80 is U+1F600, whose offset 0xF600
  // splits into 0x3D and 0x200, hence D83D DE00. Bytes that form no valid sequence each become one
  // unit with a zero high byte, so C0 AF does not collapse into a slash.
  const Case cases[] = {
      {"ascii", "ab", {0x00, 'a', 0x00, 'b'}},
      {"blanks are kept", " a ", {0x00, ' ', 0x00, 'a', 0x00, ' '}},
      {"latin-1 range", "\xC3\xA9", {0x00, 0xE9}},
      {"beyond latin-1", "\xE2\x82\xAC", {0x20, 0xAC}},
      {"beyond U+FFFF: surrogate pair", "\xF0\x9F\x98\x80", {0xD8, 0x3D, 0xDE, 0x00}},
      {"lone byte stands for itself", "\xE9x", {0x00, 0xE9, 0x00, 'x'}},
      {"overlong form is not decoded", "\xC0\xAF", {0x00, 0xC0, 0x00, 0xAF}},
      {"encoded surrogate is not decoded", "\xED\xA0\x80", {0x00, 0xED, 0x00, 0xA0, 0x00, 0x80}},
      {"truncated sequence", "\xE2\x82", {0x00, 0xE2, 0x00, 0x82}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    const SecureBytes got = jksPasswordBytes(c.password);
    EXPECT_EQ(got.copy(), c.expected) << c.name;
  }
}

TEST(JksKeyProtectorTest, BlobRoundTripsForEveryLengthAroundTheDigestSize) {
  // 17 is the shortest plaintext accepted, since 16 is refused below; 20 and 40 fill whole
  // digests, 19, 21 and 41 lie one byte beside them and 700 spans 35 digests.
  for (size_t n : {17u, 19u, 20u, 21u, 40u, 41u, 700u}) {
    OperationLog log;
    const Bytes plain = plainOf(n);
    Bytes blob;
    ASSERT_TRUE(jksEncrypt("s\xC3\xA9nha", secure(plain), blob, log)) << n;
    // The 20 bytes of salt lead, the encrypted key keeps the length of the plaintext and 20 bytes
    // of check digest close the blob: 17 bytes become 57.
    EXPECT_EQ(blob.size(), 20 + n + 20) << n;
    SecureBytes back;
    ASSERT_TRUE(jksDecrypt("s\xC3\xA9nha", blob, back, log)) << n;
    EXPECT_EQ(back.copy(), plain) << n;

    // A fresh log ties the message to this refusal and not to the round trip above. The wrong
    // password differs in one letter, e for é, so a conversion that dropped the accent would be
    // caught here.
    OperationLog wrong;
    EXPECT_FALSE(jksDecrypt("senha", blob, back, wrong)) << n;
    EXPECT_NE(wrong.text().find("Password is incorrect."), std::string::npos) << n;
  }
}

TEST(JksKeyProtectorTest, SaltIsFreshForEveryEncryption) {
  OperationLog log;
  Bytes a, b;
  ASSERT_TRUE(jksEncrypt("pw", secure(plainOf(32)), a, log));
  ASSERT_TRUE(jksEncrypt("pw", secure(plainOf(32)), b, log));
  // Password and plaintext are the same in both calls, so the first 20 bytes can differ through
  // the salt alone.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 20), Bytes(b.begin(), b.begin() + 20));
}

TEST(JksKeyProtectorTest, RefusesTooShortInputsWithoutAMessage) {
  OperationLog log;
  Bytes blob;
  // 16 bytes is one below the shortest length of the round-trip test; 56 is one below its blob, 20
  // + 17 + 20. Both are turned down for their length, so the log must not blame the password.
  EXPECT_FALSE(jksEncrypt("pw", secure(plainOf(16)), blob, log));
  SecureBytes plain;
  EXPECT_FALSE(jksDecrypt("pw", Bytes(56, 0x11), plain, log));
  EXPECT_EQ(log.text().find("Password is incorrect."), std::string::npos);
}

// The protected key is SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING } and
// its content decrypts to the RSA PrivateKeyInfo of the key.
TEST(JksKeyProtectorTest, ProtectedKeyHasTheKeytoolLayout) {
  quori::EvpPkeyPtr key = loadKeyPem(fixture("leaf.key"));
  OperationLog log;
  Bytes protectedKey;
  ASSERT_TRUE(toJksProtectedKey(key.get(), "pw", protectedKey, log)) << log.text();

  const unsigned char* p = protectedKey.data();
  quori::X509SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(protectedKey.size())));
  ASSERT_TRUE(sig);
  // d2i_X509_SIG moves p past what it has read; p at the end of the buffer shows that no bytes
  // trail the structure.
  EXPECT_EQ(p, protectedKey.data() + protectedKey.size());
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* octets = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, &octets);
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, algorithm);
  char text[64];
  OBJ_obj2txt(text, sizeof text, oid, 1);
  EXPECT_STREQ(text, "1.3.6.1.4.1.42.2.17.1.1");
  EXPECT_EQ(type, V_ASN1_NULL);

  SecureBytes info;
  const Bytes blob(ASN1_STRING_get0_data(octets),
                   ASN1_STRING_get0_data(octets) + ASN1_STRING_length(octets));
  ASSERT_TRUE(jksDecrypt("pw", blob, info, log));
  // PrivateKeyInfo: version 0, rsaEncryption with NULL, the PKCS#1 key, no attributes.
  const unsigned char* q = info.data();
  quori::Pkcs8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(info.size())));
  ASSERT_TRUE(p8);
  const ASN1_OBJECT* keyOid = nullptr;
  const unsigned char* keyDer = nullptr;
  int keyLength = 0;
  const X509_ALGOR* keyAlgorithm = nullptr;
  ASSERT_EQ(PKCS8_pkey_get0(&keyOid, &keyDer, &keyLength, &keyAlgorithm, p8.get()), 1);
  EXPECT_EQ(OBJ_obj2nid(keyOid), NID_rsaEncryption);
  X509_ALGOR_get0(nullptr, &type, nullptr, keyAlgorithm);
  EXPECT_EQ(type, V_ASN1_NULL);
  EXPECT_EQ(PKCS8_pkey_get0_attrs(p8.get()), nullptr);
  unsigned char* pkcs1 = nullptr;
  // With a null pointer passed in, i2d_PrivateKey allocates the buffer itself; it is copied for
  // the comparison before OPENSSL_free gives it back. For an RSA key the output is the PKCS#1
  // form.
  const int pkcs1Length = i2d_PrivateKey(key.get(), &pkcs1);
  EXPECT_EQ(Bytes(keyDer, keyDer + keyLength), Bytes(pkcs1, pkcs1 + pkcs1Length));
  OPENSSL_free(pkcs1);
  EXPECT_EQ(info.copy()[0], 0x30);

  quori::EvpPkeyPtr opened = openJksProtectedKey(protectedKey, "pw", log);
  ASSERT_TRUE(opened);
  EXPECT_EQ(EVP_PKEY_eq(opened.get(), key.get()), 1);
}

// Re-encodes a protected key with another algorithm identifier.
Bytes withAlgorithm(const Bytes& protectedKey, const char* oid, int parameterType,
                    void* parameter) {
  const unsigned char* p = protectedKey.data();
  quori::X509SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(protectedKey.size())));
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* octets = nullptr;
  X509_SIG_getm(sig.get(), &algorithm, &octets);
  // X509_ALGOR_set0 takes over the object and the parameter, which is why neither OBJ_txt2obj's
  // result nor the caller's ASN1_INTEGER is freed.
  X509_ALGOR_set0(algorithm, OBJ_txt2obj(oid, 1), parameterType, parameter);
  unsigned char* der = nullptr;
  const int n = i2d_X509_SIG(sig.get(), &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

TEST(JksKeyProtectorTest, OpensWithOrWithoutNullParametersOnly) {
  quori::EvpPkeyPtr key = loadKeyPem(fixture("self.key"));
  OperationLog log;
  Bytes protectedKey;
  ASSERT_TRUE(toJksProtectedKey(key.get(), "pw", protectedKey, log));

  const Bytes absent = withAlgorithm(protectedKey, JKS_KEY_PROTECTOR_OID, V_ASN1_UNDEF, nullptr);
  // V_ASN1_UNDEF leaves the parameters out, so the two bytes of the NULL (05 00) disappear from
  // the encoding.
  EXPECT_LT(absent.size(), protectedKey.size());
  quori::EvpPkeyPtr opened = openJksProtectedKey(absent, "pw", log);
  ASSERT_TRUE(opened) << log.text();
  EXPECT_EQ(EVP_PKEY_eq(opened.get(), key.get()), 1);

  ASN1_INTEGER* seven = ASN1_INTEGER_new();
  ASN1_INTEGER_set(seven, 7);
  const Bytes withInteger =
      withAlgorithm(protectedKey, JKS_KEY_PROTECTOR_OID, V_ASN1_INTEGER, seven);
  EXPECT_FALSE(openJksProtectedKey(withInteger, "pw", log));
  const Bytes otherOid =
      withAlgorithm(protectedKey, "1.2.840.113549.1.12.1.3", V_ASN1_NULL, nullptr);
  EXPECT_FALSE(openJksProtectedKey(otherOid, "pw", log));
  // A SEQUENCE with the integer 0 in it is valid DER of the wrong shape; the empty input has no
  // DER at all. Both give a null key.
  EXPECT_FALSE(openJksProtectedKey(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, "pw", log));
  EXPECT_FALSE(openJksProtectedKey(Bytes{}, "pw", log));
}

TEST(JksKeyProtectorTest, ProtectsOtherKeyTypesInTheirStandardForm) {
  quori::EvpPkeyPtr ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(ec);
  OperationLog log;
  Bytes protectedKey;
  ASSERT_TRUE(toJksProtectedKey(ec.get(), "pw", protectedKey, log)) << log.text();
  quori::EvpPkeyPtr opened = openJksProtectedKey(protectedKey, "pw", log);
  ASSERT_TRUE(opened);
  EXPECT_EQ(EVP_PKEY_eq(opened.get(), ec.get()), 1);
}

}  // namespace
