// One certificate of a store: its DER, SHA-1 thumbprint and properties.
// Shared by the store that lists it and the contexts handed out for it.
#pragma once

#include "OpenSslPtr.h"
#include "platform/CertProperties.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class CertificateEntry {
 public:
  // Nothing when der is not exactly one X.509 certificate.
  static std::shared_ptr<CertificateEntry> fromDer(std::string der);
  // The entry of a parsed certificate; nothing when it cannot be encoded.
  static std::shared_ptr<CertificateEntry> fromCertificate(X509* certificate);

  // A new entry for the same certificate, without properties and not removed:
  // it shares this entry's parsed certificate and thumbprint (they never change).
  std::shared_ptr<CertificateEntry> sameCertificate() const;

  const std::string& der() const { return parsed_->der; }
  // The parsed certificate with its public key, parsed on first use (a store
  // is read far more often than its keys are needed). Null only when memory
  // runs out.
  X509* certificate() const;
  // The parsed certificate without its public key: for reading names, dates
  // and extensions only.
  X509* fields() const { return parsed_->fields.get(); }
  const std::array<unsigned char, 20>& sha1() const { return parsed_->sha1; }
  // The SHA-1 thumbprint in lower-case hexadecimal (the entry's file name).
  const std::string& thumbprint() const { return parsed_->thumbprint; }

  CertProperties properties;
  bool removed = false;  // deleted from its store

 private:
  // What the DER gives, made once and then only read.
  struct Parsed {
    std::string der;
    quori::X509Ptr fields;
    std::once_flag withKeyParsed;
    quori::X509Ptr withKey;
    std::array<unsigned char, 20> sha1{};
    std::string thumbprint;
  };

  CertificateEntry() = default;
  std::shared_ptr<Parsed> parsed_;
};

}  // namespace platform
