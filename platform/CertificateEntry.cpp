/*
 * Turns DER into a parsed record that entries share, while each entry has its own properties and
 * removed flag. Records are made only in fromDer, which parses without the public key and computes
 * the digest; certificate() parses the same bytes again, with the key, when first asked.
 */
#include "platform/CertificateEntry.h"
#include "Hex.h"

#include "ParsedCertificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace platform {

std::shared_ptr<CertificateEntry> CertificateEntry::fromDer(std::string der) {
  std::size_t used = 0;
  quori::X509Ptr fields(quori::parseCertificateDerWithoutKey(
      reinterpret_cast<const unsigned char*>(der.data()), der.size(), &used));
  // Trailing bytes are refused: a 900-byte certificate followed by one more byte gives used 900
  // against a size of 901.
  if (!fields || used != der.size()) return nullptr;
  auto parsed = std::make_shared<Parsed>();
  parsed->fields = std::move(fields);
  // The digest is fetched once: a store may hold thousands of certificates.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (sha1 == nullptr ||
      EVP_Digest(der.data(), der.size(), parsed->sha1.data(), nullptr, sha1, nullptr) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // Moved only now, because the parser and the digest above read from der.
  parsed->der = std::move(der);
  parsed->thumbprint = quori::toHex(parsed->sha1);
  std::shared_ptr<CertificateEntry> entry(new CertificateEntry);
  entry->parsed_ = std::move(parsed);
  return entry;
}

std::shared_ptr<CertificateEntry> CertificateEntry::sameCertificate() const {
  std::shared_ptr<CertificateEntry> entry(new CertificateEntry);
  entry->parsed_ = parsed_;
  return entry;
}

X509* CertificateEntry::certificate() const {
  Parsed& parsed = *parsed_;
  // The flag belongs to the shared record, so entries made by sameCertificate parse the key once
  // between them, even from several threads.
  std::call_once(parsed.withKeyParsed, [&parsed] {
    parsed.withKey.reset(quori::parseCertificateDer(
        reinterpret_cast<const unsigned char*>(parsed.der.data()), parsed.der.size()));
  });
  return parsed.withKey.get();
}

std::shared_ptr<CertificateEntry> CertificateEntry::fromCertificate(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return nullptr;
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  // i2d_X509 allocated this buffer because der was null; the bytes are copied by now.
  OPENSSL_free(der);
  return fromDer(std::move(bytes));
}

}  // namespace platform
