/*
 * Checks the signer's Base64, digest, RSA public key and PKCS#12 support against the openssl
 * command line, fixed vectors and the keys of the test PKI. Where oracle() supplies the expected
 * value, both sides work on the same bytes or key, and the text the tool prints is brought to the
 * same form as the signer's result. Digests from computeDigest then feed the signature checks.
 * Several failure cases fix the exact message as well as the exception type, so a changed wording
 * breaks them too.
 */
#include "OpenSslProviders.h"
#include "SignerTestSupport.h"
#include "signer/Base64Text.h"
#include "signer/BaseException.h"
#include "signer/Certificate.h"
#include "signer/CryptoLibrary.h"
#include "signer/RsaPublicKeyParts.h"
#include "signer/SignatureException.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

using namespace quori::signer;
using namespace quori::test;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Drops any spaces from the hexPairs output, since the openssl tool prints its digits unbroken.
// The digest test compares the result as it is and so needs lowercase letters; the modulus test
// turns them to uppercase first.
std::string hex(const Bytes& bytes) {
  std::string text = hexPairs(bytes.data(), bytes.size());
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// Takes two digits per byte, so "3031" gives 0x30 and 0x31. The bound i + 1 < size() leaves out an
// unpaired last digit and yields no bytes for an empty text. std::stoi throws on a pair that does
// not start as a number.
Bytes unhex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The plain texts leave one, two or no bytes in the last group of three, which gives "==", "=" or
// no padding. The binary case passes its length of 4, as a string built from the bare literal
// would end at the zero byte. There ff fe 00 becomes "//4A" and the remaining 01 becomes "AQ==".
TEST(Base64TextTest, EncodesAndDecodesPaddedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(toBase64(bytesOf(plain)), encoded);
    EXPECT_EQ(textOf(fromBase64(encoded)), plain) << encoded;
  }
  // Unpadded text keeps its whole bytes.
  EXPECT_EQ(textOf(fromBase64("YWI")), "ab");
}

TEST(Base64TextTest, AgreesWithOpensslOnAFile) {
  TempDir dir;
  std::string data;
  // 37 is odd, so any 256 successive values of i produce every byte value once. 1000 bytes
  // therefore hold them all, and as 1000 = 3 * 333 + 1 the encoding also ends in "==".
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 37) & 0xFF);
  writeFile(dir.file("data"), data);
  // -A keeps the tool's output on one line, the form toBase64 has to match. A newline at the very
  // end is removed before the comparison.
  std::string expected = oracle("openssl base64 -A -in " + dir.file("data"));
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(toBase64(bytesOf(data)), expected);
  EXPECT_EQ(textOf(fromBase64(toBase64(bytesOf(data)))), data);
}

TEST(Base64TextTest, RefusesForeignCharactersAndExcessPadding) {
  // Nothing is skipped over: without its line break "YWJj\nZA==" would decode to "abcd", yet it is
  // refused. The last text consists of two bytes above 0x7F, which are negative where char is
  // signed.
  for (const std::string text : {"YWJj\nZA==", "YW Jj", "YWJj!", "\xC3\xA9"}) {
    try {
      fromBase64(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
    }
  }
  // More "=" than decoded bytes would cut before the start of the result.
  for (const std::string text : {"=", "==", "====", "A===="}) {
    EXPECT_THROW(fromBase64(text), std::invalid_argument) << text;
  }
  // The limit fits a count in which "=" takes up six bits like any other character: "A===" is 24
  // bits, three bytes less three "=", hence empty. "A====" still has only three whole bytes but
  // four "=", hence the exception above.
  EXPECT_TRUE(fromBase64("A===").empty());
}

TEST(ComputeDigestTest, DigestsByNameAsOpensslDoes) {
  TempDir dir;
  const std::string data = "quori signer digest";
  writeFile(dir.file("data"), data);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());

  EXPECT_TRUE(computeDigest(bytes, data.size(), "").empty());
  // name goes to computeDigest and opensslName becomes the tool's option. "SHA1" and "sha1" share
  // one expected digest, so the letter case of a name must not matter.
  const struct {
    const char* name;
    const char* opensslName;
    std::size_t size;
  } cases[] = {{"SHA1", "sha1", 20},
               {"sha1", "sha1", 20},
               {"SHA256", "sha256", 32},
               {"SHA512", "sha512", 64},
               {"MD5", "md5", 16}};
  for (const auto& c : cases) {
    const Bytes digest = computeDigest(bytes, data.size(), c.name);
    EXPECT_EQ(digest.size(), c.size) << c.name;
    // With -r the tool prints the digest, a space and then the file name, so the text before the
    // first space is the digest alone.
    const std::string expected =
        oracle(std::string("openssl dgst -") + c.opensslName + " -r " + dir.file("data"));
    EXPECT_EQ(hex(digest), expected.substr(0, expected.find(' '))) << c.name;
  }
  try {
    computeDigest(bytes, data.size(), "SHA999");
    FAIL() << "unknown digest accepted";
  } catch (const SignatureException& e) {
    EXPECT_STREQ(e.what(), "Error at signing: Invalid option for hash");
  }
}

TEST(RsaPublicKeyPartsTest, ExtractsModulusAndExponentAsOpensslShowsThem) {
  for (const std::string name : {"person", "fixture"}) {
    const quori::EvpPkeyPtr key = pkiKey(name);
    const RsaPublicKeyParts parts = getRsaPublicKeyParts(key.get());
    std::string modulus = hex(parts.modulus);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : modulus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(oracle("openssl rsa -noout -modulus -in " + pki::keyPem(name)),
              "Modulus=" + modulus + "\n");
    EXPECT_NE(parts.modulus.front(), 0) << "no leading zero byte";
    EXPECT_EQ(parts.exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_TRUE(parts.keyId.empty());

    // Back to a key object and out again.
    const quori::EvpPkeyPtr rebuilt = makeRsaPublicKey(parts);
    // This equality leaves out keyId, as the comparison test below shows, so it covers the modulus
    // and exponent only. EVP_PKEY_eq then compares the key objects themselves; it returns 1 for a
    // match and can be negative on errors, hence the exact comparison.
    EXPECT_EQ(getRsaPublicKeyParts(rebuilt.get()), parts);
    EXPECT_EQ(EVP_PKEY_eq(rebuilt.get(), key.get()), 1);
  }
  try {
    getRsaPublicKeyParts(pkiKey("ec-ca").get());
    FAIL() << "EC key accepted";
  } catch (const BaseException& e) {
    EXPECT_STREQ(e.what(), "Cannot get RSA key from private key");
  }
}

TEST(RsaPublicKeyPartsTest, ComparesModulusBytesAndExponentValues) {
  const RsaPublicKeyParts base{{0x01, 0x02, 0x03}, {0x01, 0x00, 0x01}, {}};
  struct Case {
    RsaPublicKeyParts other;
    bool equal;
  } cases[] = {
      {{{0x01, 0x02, 0x03}, {0x01, 0x00, 0x01}, {0x09}}, true},    // key identifiers do not count
      {{{0x01, 0x02, 0x03}, {0x00, 0x01, 0x00, 0x01}, {}}, true},  // a leading zero of the exponent
      {{{0x00, 0x01, 0x02, 0x03}, {0x01, 0x00, 0x01}, {}}, false},  // but not of the modulus
      {{{0x01, 0x02, 0x04}, {0x01, 0x00, 0x01}, {}}, false},
      {{{0x01, 0x02, 0x03}, {0x03}, {}}, false},
      {{{0x01, 0x02, 0x03}, {0x01, 0x00, 0x00, 0x01}, {}}, false},
  };
  // Each pair is compared in both directions, because the exponent rule has to hold whichever side
  // carries the leading zero. 00 01 00 01 and 01 00 01 are both 65537, while 01 00 00 01 is
  // 16777217.
  for (const auto& c : cases) {
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(c.other == base, c.equal);
  }
}

TEST(RsaPublicKeyPartsTest, VerifiesSignaturesMadeByOpenssl) {
  TempDir dir;
  const std::string data = "assinado com a chave da pessoa";
  writeFile(dir.file("data"), data);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const RsaPublicKeyParts key = pkiCertificate("person").getPublicKey();

  // The command is run for the file it writes, so it must come before sig is read. The tool hashes
  // the data itself, whereas verifyRsaPkcs1Signature receives a digest computed beforehand.
  oracle("openssl dgst -sha256 -sign " + pki::keyPem("person") + " -out " + dir.file("sig") + " " +
         dir.file("data"));
  const std::string signatureText = readFile(dir.file("sig"));
  const Bytes signature(signatureText.begin(), signatureText.end());
  const Bytes digest = computeDigest(bytes, data.size(), "SHA256");
  EXPECT_TRUE(verifyRsaPkcs1Signature(key, signature, "SHA256", digest));
  EXPECT_TRUE(verifyRsaPkcs1Signature(key, signature, "sha256", digest));
  EXPECT_FALSE(
      verifyRsaPkcs1Signature(key, signature, "SHA1", computeDigest(bytes, data.size(), "SHA1")));
  Bytes other = digest;
  // A single flipped bit is enough to make the check fail. A mismatch of hash, digest or key
  // returns false; only an unknown hash name, at the end of the test, throws.
  other[0] ^= 1;
  EXPECT_FALSE(verifyRsaPkcs1Signature(key, signature, "SHA256", other));
  EXPECT_FALSE(verifyRsaPkcs1Signature(pkiCertificate("company").getPublicKey(), signature,
                                       "SHA256", digest));

  // Without a hash name the block under the signature is compared as it
  // stands: here the DigestInfo of SHA-256.
  const Bytes digestInfo = [&] {
    // The 19 bytes of the prefix and the 32 of the digest make a block of 51 bytes. The digest
    // alone is refused below because the signed block contains the prefix as well.
    Bytes prefix = unhex("3031300d060960864801650304020105000420");
    prefix.insert(prefix.end(), digest.begin(), digest.end());
    return prefix;
  }();
  EXPECT_TRUE(verifyRsaPkcs1Signature(key, signature, "", digestInfo));
  EXPECT_FALSE(verifyRsaPkcs1Signature(key, signature, "", digest));

  try {
    verifyRsaPkcs1Signature(key, signature, "no-such-hash", digest);
    FAIL() << "unknown hash accepted";
  } catch (const SignatureException& e) {
    EXPECT_STREQ(e.what(), "Error at signing: Algoritmo de hash n\xC3\xA3o identificado");
  }
}

TEST(CryptoLibraryTest, OpensArchivesWithLegacyAlgorithmsAfterTheSetUp) {
  initializeCryptoLibrary();
  initializeCryptoLibrary();              // a second call changes nothing
  // OpenSSL 3 keeps old algorithms such as RC2 in a separate provider, which has to be loaded
  // before PKCS12_parse meets an archive that uses them.
  quori::OpenSslProviders::loadLegacy();  // what the archive code adds for PKCS#12
  for (const std::string& file : {pki::pkcs12("person"), pki::legacyPkcs12("person")}) {
    const std::string der = readFile(file);
    // d2i_PKCS12 moves the pointer it is given past the bytes it has read, so it gets this
    // separate cursor.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    PKCS12* archive = d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(archive, nullptr) << file;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // chain starts as null so that PKCS12_parse creates the stack; it would add to one that
    // already exists.
    STACK_OF(X509)* chain = nullptr;
    const int parsed = PKCS12_parse(archive, pki::kPassword.c_str(), &key, &certificate, &chain);
    EXPECT_EQ(parsed, 1) << file << ": " << ERR_error_string(ERR_get_error(), nullptr);
    if (parsed == 1) {
      EXPECT_EQ(Certificate(certificate), pkiCertificate("person")) << file;
      EXPECT_EQ(sk_X509_num(chain), 3) << file;
    }
    // The test owns what PKCS12_parse handed out. These calls accept null, so they also serve
    // after a failed parse, and sk_X509_pop_free releases the certificates together with their
    // stack.
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    PKCS12_free(archive);
  }
}

}  // namespace
