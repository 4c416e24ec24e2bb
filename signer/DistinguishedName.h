#pragma once

#include "signer/Bytes.h"

#include <openssl/x509.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quori::signer {

// A subject or issuer name: its entries in the certificate's order and its DER.
class DistinguishedName {
 public:
  // {type as dotted number (2.5.4.3), value}. The value is the string as
  // encoded, up to its first zero byte; BMPString and UniversalString values
  // are given as UTF-8.
  using Entry = std::pair<std::string, std::string>;

  DistinguishedName();  // the empty name
  explicit DistinguishedName(const X509_NAME* name);

  const std::vector<Entry>& getEntries() const { return entries_; }
  const Bytes& getDer() const { return der_; }

  // "/" + short name + "=" + value for each entry ("/C=BR/O=Quori/CN=Name").
  std::string toString() const;

  // Names compare as X.509 names (RFC 5280): same attributes in the same
  // order, string values matched after case folding and blank compression,
  // whatever string type carries them.
  bool operator==(const DistinguishedName& other) const;
  bool operator!=(const DistinguishedName& other) const { return !(*this == other); }

 private:
  // The name as the library compares it, parsed from der_ when first compared
  // (a listing reads thousands of names and compares none); shared by copies.
  class Comparable;
  X509_NAME* comparable() const;

  std::vector<Entry> entries_;
  Bytes der_;
  std::shared_ptr<Comparable> comparable_;
};

std::ostream& operator<<(std::ostream& out, const DistinguishedName& name);

// The library's text for an object: with allowNames its long name when it
// knows one, else (and always without allowNames) the dotted number.
std::string objectText(const ASN1_OBJECT* object, bool allowNames);

}  // namespace quori::signer
