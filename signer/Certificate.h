#pragma once

#include "signer/Bytes.h"
#include "signer/CertificateDetail.h"
#include "signer/DistinguishedName.h"
#include "signer/RsaPublicKeyParts.h"

#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quori::signer {

// One parsed X.509 certificate. Copies share the parsed object; nothing
// changes a certificate after construction.
//
// Serial numbers and fingerprints cross every interface as lower-case
// hexadecimal byte pairs separated by single blanks ("00 e1").
class Certificate {
 public:
  class CertificateImpl;

  // DER bytes as a store or token delivers them. Bytes that are no DER
  // certificate throw CertificateExtractionException.
  Certificate(const unsigned char* der, std::size_t length);
  // A PEM certificate (the first one in the text), DER carried in the text's
  // bytes, or one-line Base64 of DER. Base64 with foreign characters fails
  // with the decoder's error; anything else throws std::invalid_argument.
  explicit Certificate(const std::string& text);
  // A copy of the library's certificate; the caller keeps its own.
  explicit Certificate(const X509* certificate);

  DistinguishedName getSubject() const;
  DistinguishedName getIssuer() const;
  Bytes getSubjectDer() const;
  std::string getSerialNumber() const;
  // SHA-1 of the DER; empty when the digest cannot be computed.
  std::string getFingerprint() const;
  Bytes toDer() const;
  std::string toPem() const;
  // The same object, or the same fingerprint.
  bool operator==(const Certificate& other) const;
  bool operator!=(const Certificate& other) const { return !(*this == other); }

  // Modulus and exponent of the key; BaseException when there is no key
  // ("Error unpacking public key") or it is not RSA.
  RsaPublicKeyParts getPublicKey() const;
  // The first common name of the subject; BaseException("Name Entry Not Found").
  std::string getCommonName() const;
  // The first e-mail of the subjectAltName, else the subject's first
  // emailAddress, else empty.
  std::string getEmail() const;
  // The last common name of a name if not empty, else its last unit, else its
  // last organisation.
  static std::string getDisplayName(const DistinguishedName& name);

  std::unique_ptr<CertificateDetail> getDetail() const;
  // 1 to 4 from the first policy under 2.16.76.1.2.1 to 2.16.76.1.2.4 (A1 to
  // A4), else 0.
  int getIcpType() const;
  std::vector<std::string> getKeyUsageNames() const;
  std::vector<std::string> getPolicyOids() const;
  // The ICP-Brasil holder data of the subjectAltName: kind 0 (none, null
  // holder), 1 (PersonDescription) or 2 (CompanyDescription).
  std::pair<int, std::shared_ptr<CertificateDetail::HolderDescription>> parseIcpHolder() const;
  // notBefore and notAfter read as X.509 prescribes (UTCTime 50-99 is 19xx);
  // a time that cannot be read is not-a-date-time.
  DateTimeInterval getValidity() const;

  // The library's object, for the code that hands certificates to it. Valid
  // as long as any copy of this certificate; never to be changed.
  X509* getX509() const;
  // The library's object for reading names, dates, serial number and
  // extensions: its public key may be missing (decoded only once getX509 is
  // asked), so never for signatures, chains or key comparisons.
  X509* getX509ForReading() const;

 private:
  std::shared_ptr<CertificateImpl> impl_;
};

// The text form of a serial number: the bytes of the integer's DER content
// (a leading zero byte included) as lower-case hexadecimal pairs separated by
// single blanks. Every serial-number comparison goes through this text.
std::string serialNumberToText(const ASN1_INTEGER* serial);

// Bytes as lower-case hexadecimal pairs separated by single blanks.
std::string hexPairs(const unsigned char* bytes, std::size_t length);

// A fingerprint as a caller may write it (upper case, colons, no separators)
// in the form getFingerprint gives.
std::string normalizeFingerprint(const std::string& fingerprint);

// The 20 bytes of a SHA-1 fingerprint written as hexadecimal numbers separated
// by white space; std::invalid_argument when the text holds fewer than 20.
Bytes fingerprintToBytes(const std::string& fingerprint);

}  // namespace quori::signer
