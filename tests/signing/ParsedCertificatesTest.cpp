// Certificates parsed once per process: the same DER gives the same parsed
// certificate, other bytes never do, and what is not one certificate is refused.
#include "ParsedCertificates.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

using namespace quori::test;

namespace {

struct Freed {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ref = std::unique_ptr<X509, Freed>;

X509Ref parse(const std::string& der, std::size_t* used = nullptr) {
  return X509Ref(quori::parseCertificateDer(reinterpret_cast<const unsigned char*>(der.data()), der.size(), used));
}

TEST(ParsedCertificatesTest, TheSameBytesGiveTheSameCertificate) {
  const std::string person = readFile(pki::der("person"));
  const std::string company = readFile(pki::der("company"));
  X509Ref first = parse(person);
  X509Ref again = parse(std::string(person));  // other memory, same bytes
  X509Ref other = parse(company);
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_NE(first.get(), other.get());
  // Each caller holds a reference of its own.
  first.reset();
  unsigned char* der = nullptr;
  const int length = i2d_X509(again.get(), &der);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)), person);
  OPENSSL_free(der);
}

TEST(ParsedCertificatesTest, OnlyTheFirstElementIsRead) {
  const std::string person = readFile(pki::der("person"));
  std::size_t used = 0;
  X509Ref withTail = parse(person + "tail", &used);
  ASSERT_TRUE(withTail);
  EXPECT_EQ(used, person.size());
  EXPECT_EQ(withTail.get(), parse(person).get());

  std::string flipped = person;
  flipped[flipped.size() / 2] ^= 0x01;  // a signature or field byte changed
  X509Ref changed = parse(flipped);
  if (changed) {
    EXPECT_NE(changed.get(), withTail.get());
  }

  for (const std::string& bad : {std::string(), std::string("\x30", 1), std::string("\x02\x01\x05", 3),
                                 person.substr(0, person.size() - 1), std::string("not a certificate")}) {
    EXPECT_FALSE(parse(bad)) << bad.size() << " bytes";
  }
}

}  // namespace
