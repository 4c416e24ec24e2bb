// A certificate, optionally with its private key: the certificate object the
// Java KeyStore takes entries from and gives chains back in. Built on OpenSSL.
#pragma once

#include "OpenSslPtr.h"

#include <memory>
#include <string>
#include <vector>

class CkCert {
 public:
  CkCert() = default;
  ~CkCert() = default;
  CkCert(const CkCert& other);
  CkCert& operator=(const CkCert&) = delete;

  // Loads the certificate from PEM text, or from the Base64 text of its DER.
  // Drops a private key attached before.
  bool LoadFromBase64(const char* text);
  // Loads the certificate from its DER bytes.
  bool LoadFromDer(const std::vector<unsigned char>& der);
  // Attaches the private key given as PEM (PKCS#8 or the traditional form);
  // refused when it is not the key of this certificate.
  bool SetPrivateKeyPem(const char* pem);

  // The certificate as PEM text with CR LF line ends.
  bool ExportCertPEM(std::string& out) const;
  // The serial number as upper-case hexadecimal, one pair per byte.
  bool SerialNumber(std::string& out) const;
  bool HasPrivateKey() const { return key_ != nullptr; }

  // Subject texts the store records and takes aliases from ("" when absent).
  std::string subjectDN() const;
  std::string subjectCN() const;
  std::string subjectEmail() const;

  std::vector<unsigned char> der() const;
  X509* x509() const { return cert_.get(); }
  EVP_PKEY* privateKey() const { return key_.get(); }

 private:
  quori::X509Ptr cert_;
  quori::EvpPkeyPtr key_;
};
