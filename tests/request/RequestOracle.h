// openssl as the judge of PKCS#10 requests: signature, subject, extensions and
// the octets of the subjectAltName.
#pragma once

#include <string>

namespace quori::test {

// What openssl reads in the DER of one request.
class RequestOracle {
 public:
  explicit RequestOracle(const std::string& der);

  // `openssl req -verify` printed "verify OK" (it exits 0 on failure too).
  bool verifies() const;
  // The subject, `-nameopt utf8,sep_comma_plus`, without "subject=".
  std::string subject() const;
  // `openssl req -noout -text`.
  std::string text() const;
  // `openssl asn1parse -inform DER`.
  std::string asn1() const;
  // The value line of the subjectAltName in the text ("" without one).
  std::string alternativeNames() const;
  // The modulus `openssl req -noout -modulus` prints ("Modulus=...").
  std::string modulus() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The DER of Base64 text; fails the test on bad input.
std::string derOfBase64(const std::string& text);

}  // namespace quori::test
