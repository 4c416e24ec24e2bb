#include "platform/CertificateEntry.h"

#include <openssl/err.h>
#include <openssl/sha.h>

namespace platform {

std::shared_ptr<CertificateEntry> CertificateEntry::fromDer(const std::string& der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  X509Owner certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  const bool whole = certificate && cursor == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  ERR_clear_error();
  if (!whole) return nullptr;
  std::shared_ptr<CertificateEntry> entry(new CertificateEntry);
  entry->der_ = der;
  entry->certificate_ = std::move(certificate);
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), entry->sha1_.data());
  static const char digits[] = "0123456789abcdef";
  for (const unsigned char byte : entry->sha1_) {
    entry->thumbprint_ += digits[byte >> 4];
    entry->thumbprint_ += digits[byte & 0xF];
  }
  return entry;
}

}  // namespace platform
