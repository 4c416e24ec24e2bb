/*
 * Turns the PEM fixtures on disk into the forms the keystore tests compare: text, DER bytes,
 * OpenSSL objects and CkCert objects. The PEM loaders throw std::runtime_error when a file yields
 * no object, so a test stops at a bad fixture instead of comparing nulls. The DER helpers give
 * both sides of a comparison the same encoding, while the signing check and the command runner
 * judge what a keystore hands back.
 */
#include "KeystoreTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace keystore_test {

std::string fixture(const std::string& name) { return std::string(KEYSTORE_FIXTURES) + "/" + name; }
std::string fixtureText(const std::string& name) { return quori::test::readFile(fixture(name)); }
Bytes fixtureBytes(const std::string& name) { return toBytes(fixtureText(name)); }

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

quori::X509Ptr loadCertPem(const std::string& path) {
  const std::string pem = quori::test::readFile(path);
  // The BIO reads pem's memory in place, so pem has to outlive it; declared first, pem is
  // destroyed last.
  quori::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  quori::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) throw std::runtime_error("no certificate in " + path);
  return cert;
}

quori::EvpPkeyPtr loadKeyPem(const std::string& path) {
  const std::string pem = quori::test::readFile(path);
  quori::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  quori::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("no private key in " + path);
  return key;
}

Bytes certDer(X509* cert) {
  // With der null, i2d_X509 allocates the buffer and leaves der at its start, so der + n is the
  // end and OPENSSL_free the matching release.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

Bytes certDer(const std::string& pemPath) { return certDer(loadCertPem(pemPath).get()); }

CkCert certWithKey(const std::string& certPem, const std::string& keyPem) {
  CkCert cert;
  if (!cert.LoadFromBase64(quori::test::readFile(certPem).c_str()) ||
      !cert.SetPrivateKeyPem(quori::test::readFile(keyPem).c_str())) {
    throw std::runtime_error("cannot load " + certPem + " with " + keyPem);
  }
  return cert;
}

bool keySignsForCertificate(EVP_PKEY* key, X509* cert) {
  static const unsigned char message[] = "mensagem assinada";
  quori::EvpMdCtxPtr sign(EVP_MD_CTX_new());
  size_t length = 0;
  if (EVP_DigestSignInit(sign.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(sign.get(), nullptr, &length, message, sizeof message) != 1) {
    return false;
  }
  // The call with a null buffer gave only the largest possible size. The next one sets length to
  // the real size, which can be smaller, as with ECDSA, so verification takes length and not
  // signature.size().
  Bytes signature(length);
  if (EVP_DigestSign(sign.get(), signature.data(), &length, message, sizeof message) != 1)
    return false;
  quori::EvpMdCtxPtr verify(EVP_MD_CTX_new());
  return EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr,
                              X509_get0_pubkey(cert)) == 1 &&
         EVP_DigestVerify(verify.get(), signature.data(), length, message, sizeof message) == 1;
}

Bytes privateKeyDer(EVP_PKEY* key) {
  // The PKCS#8 structure is rebuilt from the key itself, so the file format it came from leaves no
  // trace in the bytes.
  quori::Pkcs8InfoPtr p8(EVP_PKEY2PKCS8(key));
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

int run(const std::string& commandLine, std::string* output) {
  return quori::test::shell("export LC_ALL=C.UTF-8; " + commandLine, output);
}

}  // namespace keystore_test
