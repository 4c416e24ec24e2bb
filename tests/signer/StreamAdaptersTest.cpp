/*
 * Checks the two custom BIO types that let OpenSSL read and write C++ streams and byte vectors. A
 * bare BIO has to be given its target through a control code before it can write, while
 * newStreamAdapter and newVectorAdapter return one already connected. The tests first pin down
 * return values for small reads and writes, then pass real certificates and a PKCS#12 file through
 * OpenSSL's own readers and writers.
 */
#include "SignerTestSupport.h"
#include "signer/Certificate.h"
#include "signer/StreamAdapters.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace quori::signer;
using namespace quori::test;

// Creates a BIO with no stream or vector attached, the state in which writes must fail.
quori::BioPtr newBio(const BIO_METHOD* method) { return quori::BioPtr(BIO_new(method)); }

TEST(StreamAdapterTest, WritesToItsOutputStream) {
  quori::BioPtr bio = newBio(stdStreamAdapterMethod());
  ASSERT_TRUE(bio);
  EXPECT_STREQ(BIO_method_name(bio.get()), "std_stream_adapter");
  EXPECT_EQ(BIO_method_type(bio.get()), 0x432);

  // Not pointed at an output stream yet: nothing can be written.
  EXPECT_LT(BIO_write(bio.get(), "abc", 3), 0);
  // An input stream alone does not make the BIO writable; the two directions are set separately.
  std::istringstream input("in");
  EXPECT_EQ(BIO_ctrl(bio.get(), kStreamAdapterSetInput, 0, &input), 1);
  EXPECT_EQ(BIO_write(bio.get(), "abc", 3), -1);
  // Codes of the other adapter and unknown codes are refused.
  EXPECT_EQ(BIO_ctrl(bio.get(), kVectorAdapterSetVector, 0, nullptr), 0);
  EXPECT_EQ(BIO_ctrl(bio.get(), 4242, 0, nullptr), 0);

  // Opened at the end so that writes follow the initial text; without the flag they would
  // overwrite it from the start.
  std::ostringstream output("held:", std::ios::ate);
  EXPECT_EQ(BIO_ctrl(bio.get(), kStreamAdapterSetOutput, 0, &output), 1);
  EXPECT_EQ(BIO_write(bio.get(), "abc", 3), 3);
  // An empty write gives 0, distinct from the -1 of a failure.
  EXPECT_EQ(BIO_write(bio.get(), "", 0), 0);
  EXPECT_EQ(BIO_puts(bio.get(), "-de"), 3);
  EXPECT_EQ(output.str(), "held:abc-de");

  // A stream in a failed state reports the failure.
  output.setstate(std::ios::badbit);
  EXPECT_EQ(BIO_write(bio.get(), "x", 1), -1);
}

TEST(StreamAdapterTest, ReadsToTheEndOfItsInputStream) {
  std::istringstream input("0123456789");
  quori::BioPtr bio = newStreamAdapter(&input, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(BIO_read(bio.get(), buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Only 6 of the 10 characters are left, so a request for 16 returns a short count. The next read
  // gives 0 for the end, not a negative error.
  EXPECT_EQ(BIO_read(bio.get(), buffer, 16), 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(BIO_read(bio.get(), buffer, 16), 0);

  // Lines come one at a time, terminated, as the crypto library's readers expect.
  std::istringstream lines(std::string("first\nsecond\0x\n", 15));
  quori::BioPtr lineBio = newStreamAdapter(&lines, nullptr);
  char line[32];
  // The count includes the newline: 5 letters and the line end make 6.
  EXPECT_EQ(BIO_gets(lineBio.get(), line, sizeof line), 6);
  EXPECT_STREQ(line, "first\n");
  // A buffer of 4 holds 3 characters and the terminator, so a long line is cut and not overrun.
  EXPECT_EQ(BIO_gets(lineBio.get(), line, 4), 3);
  EXPECT_STREQ(line, "sec");
}

TEST(StreamAdapterTest, CarriesCertificatesAndArchivesBothWays) {
  // PEM in through the adapter (line by line) and out again.
  std::istringstream pemIn(readFile(pki::pem("person")));
  quori::BioPtr in = newStreamAdapter(&pemIn, nullptr);
  quori::X509Ptr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(certificate);
  std::ostringstream pemOut;
  quori::BioPtr out = newStreamAdapter(nullptr, &pemOut);
  ASSERT_EQ(PEM_write_bio_X509(out.get(), certificate.get()), 1);
  // PEM text written through the adapter must equal the file byte for byte.
  EXPECT_EQ(pemOut.str(), readFile(pki::pem("person")));

  // A PKCS#12 file as DER.
  std::istringstream archiveIn(readFile(pki::pkcs12("company")));
  quori::BioPtr archiveBio = newStreamAdapter(&archiveIn, nullptr);
  // A raw pointer without a smart wrapper, hence the explicit free at the end of the test.
  PKCS12* archive = d2i_PKCS12_bio(archiveBio.get(), nullptr);
  EXPECT_NE(archive, nullptr);
  std::ostringstream archiveOut;
  quori::BioPtr archiveOutBio = newStreamAdapter(nullptr, &archiveOut);
  // Encoding the parsed archive again must give the very bytes of the file, so a byte lost or
  // altered in either direction is noticed.
  EXPECT_EQ(i2d_PKCS12_bio(archiveOutBio.get(), archive), 1);
  EXPECT_EQ(archiveOut.str(), readFile(pki::pkcs12("company")));
  PKCS12_free(archive);
}

TEST(VectorAdapterTest, AppendsToItsVector) {
  quori::BioPtr bio = newBio(stdVectorStreamAdapterMethod());
  EXPECT_STREQ(BIO_method_name(bio.get()), "std_vector_stream_adapter");
  // As with streams, writing before a target is set fails. The stream adapter's control code is
  // refused here, so the two sets of codes are kept apart.
  EXPECT_LT(BIO_write(bio.get(), "ab", 2), 0);
  EXPECT_EQ(BIO_ctrl(bio.get(), kStreamAdapterSetOutput, 0, nullptr), 0);

  // The character already in the vector shows that writes append and do not replace its content.
  Bytes vector{'>'};
  EXPECT_EQ(BIO_ctrl(bio.get(), kVectorAdapterSetVector, 0, &vector), 1);
  EXPECT_EQ(BIO_write(bio.get(), "ab", 2), 2);
  EXPECT_EQ(BIO_write(bio.get(), "", 0), 0);
  EXPECT_EQ(BIO_write(bio.get(), "c", 1), 1);
  EXPECT_EQ(BIO_puts(bio.get(), "de"), 2);
  EXPECT_EQ(std::string(vector.begin(), vector.end()), ">abcde");

  // The DER of a certificate written through it is the certificate's DER.
  Bytes der;
  quori::BioPtr derBio = newVectorAdapter(&der);
  const Certificate person = pkiCertificate("person");
  // An ASSERT, since comparing the bytes makes sense only if encoding succeeded.
  ASSERT_EQ(i2d_X509_bio(derBio.get(), person.getX509()), 1);
  EXPECT_EQ(der, person.toDer());
}

TEST(VectorAdapterTest, ReadsMoveThroughTheVector) {
  Bytes vector;
  const std::string pem = readFile(pki::pem("company"));
  vector.assign(pem.begin(), pem.end());
  quori::BioPtr bio = newVectorAdapter(&vector);
  // The PEM reader makes many small reads, so the BIO has to remember its position in the vector
  // between calls.
  quori::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(certificate);
  EXPECT_EQ(Certificate(certificate.get()), pkiCertificate("company"));

  Bytes small{'x', 'y', 'z'};
  quori::BioPtr smallBio = newVectorAdapter(&small);
  char buffer[8];
  // Three bytes are read as 2, then 1, then 0: a short count at the end and 0 once nothing is
  // left. The second read writes to the start of the buffer again, which is why 'z' is at index 0.
  EXPECT_EQ(BIO_read(smallBio.get(), buffer, 2), 2);
  EXPECT_EQ(BIO_read(smallBio.get(), buffer, 8), 1);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(BIO_read(smallBio.get(), buffer, 8), 0);
}

}  // namespace
