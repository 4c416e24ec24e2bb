// The test PKI built by tests/pki/make-test-pki.sh (see tests/pki/README.md
// for every file). Read-only: copy a file before changing it.
#pragma once

#include <string>

namespace quori::test::pki {

// Password of every encrypted key and PKCS#12 file.
inline const std::string kPassword = "quori-test";

inline std::string dir() { return QUORI_TEST_PKI_DIR; }
inline std::string file(const std::string& name) { return dir() + "/" + name; }

// A certificate's encodings.
inline std::string pem(const std::string& certificate) { return file(certificate + ".pem"); }
inline std::string der(const std::string& certificate) { return file(certificate + ".der"); }
inline std::string base64(const std::string& certificate) { return file(certificate + ".b64"); }
inline std::string base64Wrapped(const std::string& certificate) {
  return file(certificate + ".b64wrap");
}

// Keys: unencrypted PKCS#8 (PEM, DER); for "person" and "company" also
// encrypted PKCS#8 and PKCS#12, current and legacy algorithms.
inline std::string keyPem(const std::string& key) { return file(key + ".key.pem"); }
inline std::string keyDer(const std::string& key) { return file(key + ".key.der"); }
// The public half (SubjectPublicKeyInfo) of every key.
inline std::string publicKeyPem(const std::string& key) { return file(key + ".pub.pem"); }
inline std::string publicKeyDer(const std::string& key) { return file(key + ".pub.der"); }
inline std::string encryptedKeyPem(const std::string& key) { return file(key + ".key.enc.pem"); }
inline std::string legacyEncryptedKeyPem(const std::string& key) {
  return file(key + ".key.legacy.pem");
}
inline std::string pkcs12(const std::string& key) { return file(key + ".p12"); }
inline std::string legacyPkcs12(const std::string& key) { return file(key + ".legacy.p12"); }

// Bundles: issuing + intermediate; issuing + intermediate + root.
inline std::string intermediates() { return file("intermediates.pem"); }
inline std::string caChain() { return file("ca-chain.pem"); }

}  // namespace quori::test::pki
