// An RSA key with a self-signed certificate for token tests, made with the
// openssl command once per test process and name.
#pragma once

#include <string>

namespace quori::test {

struct RsaTestCredential {
  std::string commonName;
  std::string keyPkcs8Der;      // private key, PKCS#8 DER (what pkcs11-tool and the mock module load)
  std::string keyPem;           // the same key, PKCS#8 PEM
  std::string publicKeyDer;     // SubjectPublicKeyInfo, DER
  std::string certificateDer;   // self-signed X.509, DER
  std::string certificatePem;   // the same certificate, PEM (an oracle's -CAfile / -certfile)
};

// Paths of the files of a 1024-bit key and its certificate with the given
// common name; made on first use and kept until the process ends. Throws
// std::runtime_error when openssl fails.
const RsaTestCredential& rsaTestCredential(const std::string& commonName = "Quori Token Test");

}  // namespace quori::test
