// RSA public keys as plain byte vectors, and the conversions to and from the
// crypto library's key objects.
#pragma once

#include "OpenSslPtr.h"
#include "signer/Bytes.h"

#include <string>

namespace quori::signer {

struct RsaPublicKeyParts {
  Bytes modulus;   // big-endian, no leading zero bytes
  Bytes exponent;  // big-endian
  Bytes keyId;     // a token's identifier of the key object; empty elsewhere
};

// Same modulus bytes, and the same exponent as a number (leading zero bytes do
// not count). The key identifiers are not compared.
bool operator==(const RsaPublicKeyParts& a, const RsaPublicKeyParts& b);
bool operator!=(const RsaPublicKeyParts& a, const RsaPublicKeyParts& b);

// Modulus and exponent of an RSA key, with an empty key identifier. A key that
// is not RSA throws BaseException("Cannot get RSA key from private key").
RsaPublicKeyParts getRsaPublicKeyParts(const EVP_PKEY* key);

// Fills modulus and exponent of parts from an RSA key; BaseException
// "Cannot extract modulus" / "Cannot extract exponent" when they are missing.
void getRsaModulusAndExponent(const EVP_PKEY* key, RsaPublicKeyParts& parts);

// A new RSA public key from modulus and exponent (the key identifier is not used).
EvpPkeyPtr makeRsaPublicKey(const RsaPublicKeyParts& parts);

// Checks a PKCS#1 v1.5 signature. With a hash name, the signature must carry the
// DigestInfo of that algorithm over digest; with the empty name, the recovered
// block must equal digest byte for byte. An unknown hash name throws
// SignatureException("Algoritmo de hash não identificado").
bool verifyRsaPkcs1Signature(const RsaPublicKeyParts& key, const Bytes& signature,
                             const std::string& hashName, const Bytes& digest);

}  // namespace quori::signer
