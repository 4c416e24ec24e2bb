#include "platform/CertificateEntry.h"
#include "Hex.h"

#include "ParsedCertificates.h"

#include <openssl/err.h>
#include <openssl/sha.h>

namespace platform {

std::shared_ptr<CertificateEntry> CertificateEntry::fromDer(const std::string& der) {
  std::size_t used = 0;
  quori::X509Ptr fields(quori::parseCertificateDerWithoutKey(
      reinterpret_cast<const unsigned char*>(der.data()), der.size(), &used));
  if (!fields || used != der.size()) return nullptr;
  std::shared_ptr<CertificateEntry> entry(new CertificateEntry);
  entry->der_ = der;
  entry->fields_ = std::move(fields);
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), entry->sha1_.data());
  entry->thumbprint_ = quori::toHex(entry->sha1_);
  return entry;
}

X509* CertificateEntry::certificate() const {
  std::call_once(parsed_, [this] {
    certificate_.reset(quori::parseCertificateDer(
        reinterpret_cast<const unsigned char*>(der_.data()), der_.size()));
  });
  return certificate_.get();
}

std::shared_ptr<CertificateEntry> CertificateEntry::fromCertificate(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return nullptr;
  const std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return fromDer(bytes);
}

}  // namespace platform
