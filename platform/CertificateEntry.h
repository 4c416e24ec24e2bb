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
  static std::shared_ptr<CertificateEntry> fromDer(const std::string& der);
  // The entry of a parsed certificate; nothing when it cannot be encoded.
  static std::shared_ptr<CertificateEntry> fromCertificate(X509* certificate);

  const std::string& der() const { return der_; }
  // The parsed certificate with its public key, parsed on first use (a store
  // is read far more often than its keys are needed). Null only when memory
  // runs out.
  X509* certificate() const;
  // The parsed certificate without its public key: for reading names, dates
  // and extensions only.
  X509* fields() const { return fields_.get(); }
  const std::array<unsigned char, 20>& sha1() const { return sha1_; }
  // The SHA-1 thumbprint in lower-case hexadecimal (the entry's file name).
  const std::string& thumbprint() const { return thumbprint_; }

  CertProperties properties;
  bool removed = false;  // deleted from its store

 private:
  CertificateEntry() = default;
  std::string der_;
  quori::X509Ptr fields_;
  mutable std::once_flag parsed_;
  mutable quori::X509Ptr certificate_;
  std::array<unsigned char, 20> sha1_{};
  std::string thumbprint_;
};

}  // namespace platform
