// The Java KeyStore file layout: reading, writing and every way a file can be
// damaged. Files are built by hand here, byte by byte.
#include "KeystoreTestSupport.h"
#include "keystore/ClsJavaKeyStore.h"
#include "keystore/JksKeyProtector.h"
#include "support/JksBuilder.h"

#include <gtest/gtest.h>

using namespace keystore_test;
using quori::test::JksBuilder;

namespace {

const std::string kStorePass = "loja";

Bytes protectedKeyOf(const std::string& keyFile, const std::string& password) {
  quori::EvpPkeyPtr key = loadKeyPem(fixture(keyFile));
  OperationLog log;
  Bytes out;
  if (!toJksProtectedKey(key.get(), password, out, log)) throw std::runtime_error(log.text());
  return out;
}

class JksFileFormatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    leafKey_ = new Bytes(protectedKeyOf("leaf.key", "chave"));
    leafDer_ = new Bytes(certDer(fixture("leaf.pem")));
    caDer_ = new Bytes(certDer(fixture("ca.pem")));
  }
  static void TearDownTestSuite() {
    delete leafKey_;
    delete leafDer_;
    delete caDer_;
  }

  // A version 2 file: a private-key entry (leaf, CA) then a trusted CA.
  static JksBuilder version2Body() {
    JksBuilder b;
    b.header(2, 2);
    b.u32(1).text("leaf").u64(1700000000000).block(*leafKey_).u32(2);
    b.text("X.509").block(*leafDer_).text("X.509").block(*caDer_);
    b.u32(2).text("ca").u64(1700000001000).text("X.509").block(*caDer_);
    return b;
  }

  static Bytes* leafKey_;
  static Bytes* leafDer_;
  static Bytes* caDer_;
};

Bytes* JksFileFormatTest::leafKey_ = nullptr;
Bytes* JksFileFormatTest::leafDer_ = nullptr;
Bytes* JksFileFormatTest::caDer_ = nullptr;

bool logHas(ClsJavaKeyStore& store, const std::string& text) {
  return store.lastErrorText().find(text) != std::string::npos;
}

TEST_F(JksFileFormatTest, EmptyStoreIsHeaderAndDigest) {
  ClsJavaKeyStore store;
  Bytes out;
  ASSERT_TRUE(store.ToBinary(kStorePass, out));
  EXPECT_EQ(out, JksBuilder().header(2, 0).digested(kStorePass));

  ClsJavaKeyStore reread;
  EXPECT_TRUE(reread.LoadFile(kStorePass, out)) << reread.lastErrorText();
  EXPECT_EQ(reread.numPrivateKeys(), 0);

  EXPECT_FALSE(reread.LoadFile(kStorePass, Bytes(out.begin(), out.begin() + 12)));
  EXPECT_TRUE(logHas(
      reread,
      "Requires keyed digest verification, but no digest found at the end of the keystore."));
}

TEST_F(JksFileFormatTest, VersionTwoFileRoundTripsByteForByte) {
  const Bytes file = version2Body().digested(kStorePass);
  ClsJavaKeyStore store;
  ASSERT_TRUE(store.LoadFile(kStorePass, file)) << store.lastErrorText();
  ASSERT_EQ(store.privateKeys().size(), 1u);
  ASSERT_EQ(store.trustedCerts().size(), 1u);
  EXPECT_EQ(store.privateKeys()[0].alias, "leaf");
  EXPECT_EQ(store.privateKeys()[0].timestamp, 1700000000000);
  EXPECT_EQ(store.privateKeys()[0].chain, (std::vector<Bytes>{*leafDer_, *caDer_}));
  EXPECT_EQ(store.trustedCerts()[0].certType, "X.509");
  Bytes out;
  ASSERT_TRUE(store.ToBinary(kStorePass, out));
  EXPECT_EQ(out, file);
}

TEST_F(JksFileFormatTest, VersionOneFileCarriesNoTypesAndStaysVersionOne) {
  JksBuilder b;
  b.header(1, 2);
  b.u32(1).text("leaf").u64(5000).block(*leafKey_).u32(1).block(*leafDer_);
  b.u32(2).text("ca").u64(6000).block(*caDer_);
  const Bytes file = b.digested(kStorePass);
  ClsJavaKeyStore store;
  ASSERT_TRUE(store.LoadFile(kStorePass, file)) << store.lastErrorText();
  EXPECT_EQ(store.version(), 1);
  Bytes out;
  ASSERT_TRUE(store.ToBinary(kStorePass, out));
  EXPECT_EQ(out, file);
}

TEST_F(JksFileFormatTest, EntriesComeOutPrivateKeysFirst) {
  JksBuilder b;
  b.header(2, 3);
  b.u32(2).text("ca").u64(1).text("X.509").block(*caDer_);
  b.u32(1).text("one").u64(2).block(*leafKey_).u32(1).text("X.509").block(*leafDer_);
  b.u32(1).text("two").u64(3).block(*leafKey_).u32(1).text("X.509").block(*leafDer_);
  ClsJavaKeyStore store;
  ASSERT_TRUE(store.LoadFile(kStorePass, b.digested(kStorePass))) << store.lastErrorText();
  Bytes out;
  ASSERT_TRUE(store.ToBinary(kStorePass, out));

  JksBuilder expected;
  expected.header(2, 3);
  expected.u32(1).text("one").u64(2).block(*leafKey_).u32(1).text("X.509").block(*leafDer_);
  expected.u32(1).text("two").u64(3).block(*leafKey_).u32(1).text("X.509").block(*leafDer_);
  expected.u32(2).text("ca").u64(1).text("X.509").block(*caDer_);
  EXPECT_EQ(out, expected.digested(kStorePass));
}

// Java writes aliases as modified UTF-8 (U+0000 as C0 80); they are kept as
// the bytes they are, as is an empty alias and a certificate type other than X.509.
TEST_F(JksFileFormatTest, TextFieldsAreKeptAsTheirBytes) {
  const std::string javaAlias("a\xC0\x80z\xED\xA0\xBD\xED\xB8\x80", 10);
  JksBuilder b;
  b.header(2, 3);
  b.u32(1).text("").u64(1).block(*leafKey_).u32(1).text("X.509").block(*leafDer_);
  b.u32(1).text(javaAlias).u64(2).block(*leafKey_).u32(1).text("X.509").block(*leafDer_);
  b.u32(2).text("\xFF").u64(3).text("X509-other").block(*caDer_);
  const Bytes file = b.digested(kStorePass);
  ClsJavaKeyStore store;
  ASSERT_TRUE(store.LoadFile(kStorePass, file)) << store.lastErrorText();
  EXPECT_EQ(store.privateKeys()[0].alias, "");
  EXPECT_EQ(store.privateKeys()[1].alias, javaAlias);
  EXPECT_EQ(store.trustedCerts()[0].certType, "X509-other");
  Bytes out;
  ASSERT_TRUE(store.ToBinary(kStorePass, out));
  EXPECT_EQ(out, file);
}

TEST_F(JksFileFormatTest, EntryWithoutChainLoadsAndGivesNoCertificate) {
  JksBuilder b;
  b.header(2, 1);
  b.u32(1).text("bare").u64(1).block(*leafKey_).u32(0);
  const Bytes file = b.digested(kStorePass);
  ClsJavaKeyStore store;
  ASSERT_TRUE(store.LoadFile(kStorePass, file)) << store.lastErrorText();
  auto chain = store.GetCertChain(0);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->get_NumCerts(), 0);
  EXPECT_EQ(chain->GetCert(0), nullptr);
  EXPECT_TRUE(store.GetPrivateKey("chave", 0));
  Bytes out;
  ASSERT_TRUE(store.ToBinary(kStorePass, out));
  EXPECT_EQ(out, file);
}

TEST_F(JksFileFormatTest, BytesAfterTheDigestAreIgnored) {
  for (size_t extra = 1; extra <= 16; ++extra) {
    Bytes file = version2Body().digested(kStorePass);
    file.insert(file.end(), extra, static_cast<unsigned char>(extra));
    ClsJavaKeyStore store;
    EXPECT_TRUE(store.LoadFile(kStorePass, file)) << extra << store.lastErrorText();
  }
}

TEST_F(JksFileFormatTest, WrongPasswordFailsTheDigestAfterReadingTheEntries) {
  ClsJavaKeyStore store;
  EXPECT_FALSE(store.LoadFile("outra", version2Body().digested(kStorePass)));
  EXPECT_TRUE(logHas(store, "keyed digest verification failed."));
  EXPECT_EQ(store.privateKeys().size(), 1u);
  EXPECT_EQ(store.trustedCerts().size(), 1u);
  // Blanks around the password are part of it.
  EXPECT_FALSE(store.LoadFile(" " + kStorePass, version2Body().digested(kStorePass)));
}

TEST_F(JksFileFormatTest, MalformedFilesAreRefusedWithTheirReason) {
  const Bytes goodCert = *caDer_;
  Bytes badCert = goodCert;
  badCert[0] = 0x31;
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  const Case cases[] = {
      {"3 bytes", JksBuilder().u16(0xFEED).bytes, "Failed to parse magic number."},
      {"6 bytes", JksBuilder().u32(0xFEEDFEED).u16(0).bytes, "Failed to parse JKS version."},
      {"magic", JksBuilder().u32(0xCAFEBABE).u32(2).u32(0).digested(kStorePass),
       "Invalid magic number."},
      {"version 3", JksBuilder().header(3, 0).digested(kStorePass), "Invalid JKS version."},
      {"version 0", JksBuilder().header(0, 0).digested(kStorePass), "Invalid JKS version."},
      {"no count", JksBuilder().u32(0xFEEDFEED).u32(2).bytes, "Failed to parse num entries."},
      {"10001 entries", JksBuilder().header(2, 10001).digested(kStorePass),
       "Invalid number of entries."},
      {"10000 entries announced, none there", JksBuilder().header(2, 10000).bytes,
       "Failed to parse tag."},
      {"tag 3", JksBuilder().header(2, 1).u32(3).text("x").u64(0).digested(kStorePass),
       "Invalid tag."},
      {"alias length cut", JksBuilder().header(2, 1).u32(1).bytes, "Failed to utf-8 length."},
      {"alias bytes cut", JksBuilder().header(2, 1).u32(1).u16(40).u16(0).bytes,
       "Failed to copy utf-8 string."},
      {"date cut", JksBuilder().header(2, 1).u32(1).text("a").u32(0).bytes,
       "Failed to parse date."},
      {"key size cut", JksBuilder().header(2, 1).u32(1).text("a").u64(0).u16(0).bytes,
       "Failed to parse protected private key size."},
      {"key bytes cut", JksBuilder().header(2, 1).u32(1).text("a").u64(0).u32(0xFFFFFFF0).bytes,
       "Failed to get protected private key bytes."},
      {"chain count cut", JksBuilder().header(2, 1).u32(1).text("a").u64(0).block({1, 2}).bytes,
       "Failed to parse num certs in private key's chain."},
      {"cert type cut", JksBuilder().header(2, 1).u32(2).text("a").u64(0).bytes,
       "Failed to parse cert type."},
      {"cert size cut", JksBuilder().header(2, 1).u32(2).text("a").u64(0).text("X.509").bytes,
       "Failed to parse cert size."},
      {"cert bytes cut",
       JksBuilder().header(2, 1).u32(2).text("a").u64(0).text("X.509").u32(900).bytes,
       "Failed to get cert bytes."},
      {"cert not X.509",
       JksBuilder().header(2, 1).u32(2).text("a").u64(0).text("X.509").block(badCert).digested(
           kStorePass),
       "Failed to parse cert bytes."},
      {"chain cert not X.509",
       JksBuilder()
           .header(2, 1)
           .u32(1)
           .text("a")
           .u64(0)
           .block({1, 2})
           .u32(1)
           .text("X.509")
           .block(badCert)
           .digested(kStorePass),
       "Failed to parse cert bytes."},
  };
  for (const auto& c : cases) {
    ClsJavaKeyStore store;
    EXPECT_FALSE(store.LoadFile(kStorePass, c.file)) << c.name;
    EXPECT_TRUE(logHas(store, c.message)) << c.name << "\n" << store.lastErrorText();
  }
}

// Every shorter file and every file with one byte changed is refused, and
// reading never leaves the bytes given (the sanitizer build checks that).
TEST_F(JksFileFormatTest, EveryTruncationAndEveryChangedByteIsRefused) {
  const Bytes file = version2Body().digested(kStorePass);
  ClsJavaKeyStore store;
  for (size_t n = 0; n < file.size(); ++n) {
    EXPECT_FALSE(store.LoadFile(kStorePass, Bytes(file.begin(), file.begin() + n))) << n;
  }
  for (size_t i = 0; i < file.size(); ++i) {
    Bytes changed = file;
    changed[i] ^= 0x20;
    EXPECT_FALSE(store.LoadFile(kStorePass, changed)) << "byte " << i;
  }
}

TEST_F(JksFileFormatTest, WriterRefusesWhatNoReaderCouldReadBack) {
  ClsJavaKeyStore store;
  store.setRequireCompleteChain(false);
  CkCert self = certWithKey(fixture("self.pem"), fixture("self.key"));
  ASSERT_TRUE(store.AddPrivateKey(self, std::string(70000, 'a'), "pw"));
  Bytes out;
  EXPECT_FALSE(store.ToBinary(kStorePass, out));
  EXPECT_TRUE(logHas(store, "Failed to append private key."));
  EXPECT_TRUE(out.empty());
}

}  // namespace
