// Private-key blobs read back into keys, against the blobs openssl writes
// (-outform MSBLOB).
#include "signer/PrivateKeyBlob.h"

#include "SignerTestSupport.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using quori::EvpPkeyPtr;
using quori::signer::Bytes;
using quori::signer::privateKeyFromBlob;
using quori::test::shellWord;

// Lets openssl write a private key as a blob, reads it back with privateKeyFromBlob and compares
// the result with the key it came from. RSA and DSA keys take this round trip; the last test then
// alters a good RSA blob to reach the refusals. A wrong header ends in an exception with a text,
// while numbers that run short give an empty key. The blob file has a fixed name in the work
// folder, so a second call replaces the first one's file after its bytes were returned.
Bytes opensslBlob(const std::string& command, const std::string& keyFile,
                  const quori::test::TempDir& work) {
  const std::string blob = work.file("key.blob");
  quori::test::oracle("openssl " + command + " -in " + shellWord(keyFile) +
                      " -outform MSBLOB -out " + shellWord(blob));
  const std::string bytes = quori::test::readFile(blob);
  return Bytes(bytes.begin(), bytes.end());
}

// The memory BIO reads text in place, so text is declared first and outlives it. Text that holds
// no readable private key gives a null pointer, which the caller has to check.
quori::EvpPkeyPtr readPem(const std::string& file) {
  const std::string text = quori::test::readFile(file);
  quori::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  return quori::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

TEST(KeyBlobTest, RsaPrivateKeyBlobsGiveTheSameKey) {
  quori::test::TempDir work;
  for (const char* name : {"person", "fixture"}) {  // 2048 and 1024 bits
    SCOPED_TRACE(name);
    const Bytes blob = opensslBlob("rsa", quori::test::pki::keyPem(name), work);
    const quori::EvpPkeyPtr key = privateKeyFromBlob(blob.data(), blob.size());
    ASSERT_TRUE(key);
    const quori::EvpPkeyPtr original = quori::test::pkiKey(name);
    // EVP_PKEY_eq also answers with negative numbers, for instance for keys of different types, so
    // the result is compared with 1 and not taken as true or false.
    EXPECT_EQ(EVP_PKEY_eq(key.get(), original.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), EVP_PKEY_get_bits(original.get()));
  }
}

TEST(KeyBlobTest, DsaPrivateKeyBlobsGiveTheSameKey) {
  quori::test::TempDir work;
  const std::string keyFile = work.file("dsa.pem");
  // DSA keys are made from parameters, hence two commands. The blob format has a fixed field of 20
  // bytes for q, which is why q gets 160 bits.
  quori::test::oracle(
      "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024"
      " -pkeyopt dsa_paramgen_q_bits:160 -out " +
      shellWord(work.file("params.pem")) + " && openssl genpkey -paramfile " +
      shellWord(work.file("params.pem")) + " -out " + shellWord(keyFile));
  const Bytes blob = opensslBlob("dsa", keyFile, work);
  const quori::EvpPkeyPtr key = privateKeyFromBlob(blob.data(), blob.size());
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_DSA);
  const quori::EvpPkeyPtr original = readPem(keyFile);
  ASSERT_TRUE(original);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), original.get()), 1);
}

struct HeaderCase {
  std::size_t offset;  // the byte changed
  unsigned char value;
  const char* error;  // nullptr: no key and no exception
};

TEST(KeyBlobTest, HeadersOfOtherBlobsAreRefusedInOrder) {
  quori::test::TempDir work;
  const Bytes good = opensslBlob("rsa", quori::test::pki::keyPem("fixture"), work);
  // Byte 0 is the blob type, byte 1 the version, bytes 8 to 11 the magic and bytes 12 to 15 the
  // bit length, lowest byte first. 1024 is stored as 00 04 00 00, so 0x01 in byte 12 makes it
  // 0x0401, or 1025.
  const HeaderCase cases[] = {
      {0, 5, "Invalid key type"},
      {0, 6, "Expecting private key"},  // PUBLICKEYBLOB
      {1, 3, "Invalid version"},
      {11, '1', "Expecting private key"},  // "RSA1"
      {8, 'X', "Invalid magic number"},
      {12, 0x01, nullptr},  // claims 1025 bits: too short for its numbers
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes blob = good;
    blob[c.offset] = c.value;
    if (!c.error) {
      EXPECT_FALSE(privateKeyFromBlob(blob.data(), blob.size()));
      continue;
    }
    try {
      privateKeyFromBlob(blob.data(), blob.size());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // "DSS1": a public DSA key.
  Bytes dss1 = good;
  dss1[8] = 'D', dss1[9] = 'S', dss1[10] = 'S', dss1[11] = '1';
  EXPECT_THROW(privateKeyFromBlob(dss1.data(), dss1.size()), std::runtime_error);
  // Shorter than a header; one byte short of the numbers.
  try {
    // The header takes 16 bytes: 8 for the general part, 4 for the magic and 4 for the bit length.
    privateKeyFromBlob(good.data(), 15);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid length of key");
  }
  // A missing last byte is reported by an empty key, not an exception; the full length on the next
  // line shows that this byte alone makes the difference.
  EXPECT_FALSE(privateKeyFromBlob(good.data(), good.size() - 1));
  EXPECT_TRUE(privateKeyFromBlob(good.data(), good.size()));
}

}  // namespace
