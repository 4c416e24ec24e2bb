// Certificates parsed once per process: the same DER gives the same parsed
// certificate, other bytes never do, and what is not one certificate is refused.
#include "ParsedCertificates.h"
#include "signer/Certificate.h"
#include "signer/StoreMask.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

using namespace quori::test;

namespace {

// X509_free drops one reference and frees the certificate only with the last one, so several
// owners of one pointer can each hold an X509Ref.
struct Freed {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ref = std::unique_ptr<X509, Freed>;

// When used is given, it receives the number of bytes the certificate took; a null result means
// the input was refused.
X509Ref parse(const std::string& der, std::size_t* used = nullptr) {
  return X509Ref(quori::parseCertificateDer(reinterpret_cast<const unsigned char*>(der.data()),
                                            der.size(), used));
}

TEST(ParsedCertificatesTest, TheSameBytesGiveTheSameCertificate) {
  const std::string person = readFile(pki::der("person"));
  const std::string company = readFile(pki::der("company"));
  X509Ref first = parse(person);
  X509Ref again = parse(std::string(person));  // other memory, same bytes
  X509Ref other = parse(company);
  ASSERT_TRUE(first && again && other);
  // Pointers are compared, not contents: equal bytes must lead to the very same object, wherever
  // they lie in memory.
  EXPECT_EQ(first.get(), again.get());
  EXPECT_NE(first.get(), other.get());
  // Each caller holds a reference of its own.
  first.reset();
  // With a null pointer, i2d_X509 allocates the output itself, and the caller has to release it
  // with OPENSSL_free. Encoding after first was dropped shows that again keeps the object alive by
  // itself.
  unsigned char* der = nullptr;
  const int length = i2d_X509(again.get(), &der);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)), person);
  OPENSSL_free(der);
}

TEST(ParsedCertificatesTest, OnlyTheFirstElementIsRead) {
  const std::string person = readFile(pki::der("person"));
  std::size_t used = 0;
  // The four bytes of the tail must not be counted in used, nor make this a different certificate
  // from the one without a tail.
  X509Ref withTail = parse(person + "tail", &used);
  ASSERT_TRUE(withTail);
  EXPECT_EQ(used, person.size());
  EXPECT_EQ(withTail.get(), parse(person).get());

  std::string flipped = person;
  flipped[flipped.size() / 2] ^= 0x01;  // a signature or field byte changed
  X509Ref changed = parse(flipped);
  // The changed byte may or may not leave a certificate that can be parsed, so a refusal is
  // accepted too; what may not happen is getting the unchanged object.
  if (changed) {
    EXPECT_NE(changed.get(), withTail.get());
  }

  // The inputs are no bytes, a tag without a length, a complete INTEGER that is no certificate, a
  // certificate one byte short, and plain text. The explicit lengths fix the exact byte count of
  // the binary ones.
  for (const std::string& bad :
       {std::string(), std::string("\x30", 1), std::string("\x02\x01\x05", 3),
        person.substr(0, person.size() - 1), std::string("not a certificate")}) {
    EXPECT_FALSE(parse(bad)) << bad.size() << " bytes";
  }
}

X509Ref parseWithoutKey(const std::string& der, std::size_t* used = nullptr) {
  return X509Ref(quori::parseCertificateDerWithoutKey(
      reinterpret_cast<const unsigned char*>(der.data()), der.size(), used));
}

// Parsed without the key: the same fields, fingerprint and flags (but the
// key's own), no key, and the same bytes refused.
TEST(ParsedCertificatesTest, WithoutTheKeyTheFieldsAreTheSame) {
  for (const char* name : {"person", "company", "issuing", "root"}) {
    SCOPED_TRACE(name);
    const std::string der = readFile(pki::der(name));
    X509Ref full = parse(der);
    X509Ref light = parseWithoutKey(der);
    ASSERT_TRUE(full && light);
    // The two ways of parsing must not share an object, or a caller that needs the key could be
    // handed one without it.
    EXPECT_NE(full.get(), light.get());
    // Parsing without the key has the same sharing and the same tolerance for a tail as full
    // parsing.
    EXPECT_EQ(light.get(), parseWithoutKey(der + "tail").get());
    EXPECT_NE(X509_get0_pubkey(full.get()), nullptr);
    EXPECT_EQ(X509_get0_pubkey(light.get()), nullptr);
    EXPECT_EQ(X509_cmp(full.get(), light.get()), 0);
    // EXFLAG_SS, the self-signed flag, is masked on both sides because it may differ when there is
    // no key to look at.
    EXPECT_EQ(X509_get_extension_flags(full.get()) & ~EXFLAG_SS,
              X509_get_extension_flags(light.get()) & ~EXFLAG_SS);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(full.get()), X509_get_subject_name(light.get())),
              0);
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(light.get(), &encoded);
    // The missing key does not show in the encoding, which must give back the original bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)), der);
    OPENSSL_free(encoded);
  }
  const std::string person = readFile(pki::der("person"));
  for (const std::string& bad :
       {std::string(), std::string("\x30", 1), person.substr(0, person.size() - 1),
        std::string("not a certificate")}) {
    EXPECT_FALSE(parseWithoutKey(bad)) << bad.size() << " bytes";
  }
}

// A certificate made from DER reads its fields without the key, and still
// hands the library a certificate with its key; a root stays a root.
TEST(ParsedCertificatesTest, ACertificateDecodesItsKeyWhenAsked) {
  for (const char* name : {"person", "root"}) {
    SCOPED_TRACE(name);
    const std::string der = readFile(pki::der(name));
    // One certificate is built from DER and the other from the PEM file of the same name, so each
    // getter can be compared between the two.
    const quori::signer::Certificate fromDer(reinterpret_cast<const unsigned char*>(der.data()),
                                             der.size());
    const quori::signer::Certificate fromPem(readFile(pki::pem(name)));
    EXPECT_EQ(fromDer.getFingerprint(), fromPem.getFingerprint());
    EXPECT_EQ(fromDer.getSerialNumber(), fromPem.getSerialNumber());
    EXPECT_EQ(fromDer.getDetail()->subjectName, fromPem.getDetail()->subjectName);
    EXPECT_EQ(quori::signer::isRoot(fromDer), quori::signer::isRoot(fromPem));
    EXPECT_EQ(quori::signer::matchesStoreMask(fromDer, quori::signer::STORE_PERSONAL),
              quori::signer::matchesStoreMask(fromPem, quori::signer::STORE_PERSONAL));
    // The key is asked for after the field checks, so those run on a certificate whose key nobody
    // has requested yet.
    ASSERT_NE(fromDer.getX509(), nullptr);
    EXPECT_NE(X509_get0_pubkey(fromDer.getX509()), nullptr);
    EXPECT_EQ(fromDer.getPublicKey().modulus, fromPem.getPublicKey().modulus);
    EXPECT_EQ(fromDer.toDer(), fromPem.toDer());
  }
}

}  // namespace
