// One certificate of a store: its DER, SHA-1 thumbprint and properties.
// Shared by the store that lists it and the contexts handed out for it.
#pragma once

#include "platform/CertProperties.h"
#include "OpenSslPtr.h"

#include <array>
#include <memory>
#include <string>

namespace platform {

class CertificateEntry {
 public:
  // Nothing when der is not exactly one X.509 certificate.
  static std::shared_ptr<CertificateEntry> fromDer(const std::string& der);
  // The entry of a parsed certificate; nothing when it cannot be encoded.
  static std::shared_ptr<CertificateEntry> fromCertificate(X509* certificate);

  const std::string& der() const { return der_; }
  X509* certificate() const { return certificate_.get(); }
  const std::array<unsigned char, 20>& sha1() const { return sha1_; }
  // The SHA-1 thumbprint in lower-case hexadecimal (the entry's file name).
  const std::string& thumbprint() const { return thumbprint_; }

  CertProperties properties;
  bool removed = false;  // deleted from its store

 private:
  CertificateEntry() = default;
  std::string der_;
  quori::X509Ptr certificate_;
  std::array<unsigned char, 20> sha1_{};
  std::string thumbprint_;
};

}  // namespace platform
