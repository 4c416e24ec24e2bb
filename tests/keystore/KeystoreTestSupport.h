// Helpers of the keystore tests: the fixtures made at build time, OpenSSL
// objects from PEM files, and keytool / openssl as oracles.
#pragma once

#include "OpenSslPtr.h"
#include "keystore/CkCert.h"

#include "support/ShellOracle.h"
#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace keystore_test {

using Bytes = std::vector<unsigned char>;

std::string fixture(const std::string& name);
std::string fixtureText(const std::string& name);
Bytes fixtureBytes(const std::string& name);

Bytes toBytes(const std::string& s);
std::string toString(const Bytes& b);

quori::X509Ptr loadCertPem(const std::string& path);
quori::EvpPkeyPtr loadKeyPem(const std::string& path);
Bytes certDer(X509* cert);
Bytes certDer(const std::string& pemPath);
// A certificate object with its private key attached.
CkCert certWithKey(const std::string& certPem, const std::string& keyPem);

// Signs a message with key and checks the signature with the certificate's
// public key: proves the opened key is the certificate's, private half included.
bool keySignsForCertificate(EVP_PKEY* key, X509* cert);
// The DER of a private key's PKCS#8 form, for comparing keys.
Bytes privateKeyDer(EVP_PKEY* key);

using quori::test::shellWord;

// Runs a command line with LC_ALL=C.UTF-8 (keytool needs it for non-ASCII
// passwords); answers its exit status, output in *output.
int run(const std::string& commandLine, std::string* output = nullptr);

}  // namespace keystore_test
