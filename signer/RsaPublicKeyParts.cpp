/*
 * Converts RSA public keys between OpenSSL key objects and big-endian byte vectors, compares them,
 * and checks PKCS#1 v1.5 signatures with them. Reading a key fetches each number by its parameter
 * name through bignumParam. The opposite way is makeRsaPublicKey, which verifyRsaPkcs1Signature
 * calls to get a fresh key object for each check. No state is kept between calls.
 */
#include "signer/RsaPublicKeyParts.h"

#include "signer/BaseException.h"
#include "signer/CryptoLibrary.h"
#include "signer/SignatureException.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

namespace quori::signer {

namespace {

// The exponent's value without leading zero bytes.
Bytes significant(const Bytes& number) {
  // The bytes 00 01 00 01 and 01 00 01 both become 01 00 01; a number made of zero bytes becomes
  // empty.
  std::size_t first = 0;
  while (first < number.size() && number[first] == 0) ++first;
  return Bytes(number.begin() + static_cast<std::ptrdiff_t>(first), number.end());
}

// OpenSSL treats RSA-PSS as a key type of its own, though it has the same modulus and exponent. A
// null key counts as not RSA.
bool isRsa(const EVP_PKEY* key) {
  return key != nullptr && (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS"));
}

Bytes bignumParam(const EVP_PKEY* key, const char* name, const char* failure) {
  // Starting from null makes EVP_PKEY_get_bn_param allocate the number. The caller then owns it,
  // which is why it goes straight into a BignumPtr below.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || raw == nullptr) {
    ERR_clear_error();
    throw BaseException(failure);
  }
  BignumPtr number(raw);
  // BN_num_bytes counts no leading zeros: 65537 takes three bytes, 01 00 01. The value zero takes
  // none and is refused as a failure.
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
  if (bytes.empty() || BN_bn2bin(number.get(), bytes.data()) <= 0) throw BaseException(failure);
  return bytes;
}

}  // namespace

bool operator==(const RsaPublicKeyParts& a, const RsaPublicKeyParts& b) {
  // The modulus is compared byte for byte and so relies on having no leading zeros; only the
  // exponent is normalised.
  return a.modulus == b.modulus && significant(a.exponent) == significant(b.exponent);
}

bool operator!=(const RsaPublicKeyParts& a, const RsaPublicKeyParts& b) { return !(a == b); }

RsaPublicKeyParts getRsaPublicKeyParts(const EVP_PKEY* key) {
  if (!isRsa(key)) throw BaseException("Cannot get RSA key from private key");
  RsaPublicKeyParts parts;
  getRsaModulusAndExponent(key, parts);
  return parts;
}

void getRsaModulusAndExponent(const EVP_PKEY* key, RsaPublicKeyParts& parts) {
  if (!isRsa(key)) throw BaseException("Cannot get RSA key from private key");
  // The key identifier is left alone, so a caller that has set it keeps it. If the exponent then
  // fails, parts already holds the new modulus.
  parts.modulus = bignumParam(key, OSSL_PKEY_PARAM_RSA_N, "Cannot extract modulus");
  parts.exponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E, "Cannot extract exponent");
}

EvpPkeyPtr makeRsaPublicKey(const RsaPublicKeyParts& parts) {
  // BN_bin2bn would turn an empty vector into the number zero, so missing parts are refused first.
  if (parts.modulus.empty() || parts.exponent.empty())
    throw BaseException("Cannot build RSA public key");
  BignumPtr n(BN_bin2bn(parts.modulus.data(), static_cast<int>(parts.modulus.size()), nullptr));
  BignumPtr e(BN_bin2bn(parts.exponent.data(), static_cast<int>(parts.exponent.size()), nullptr));
  ParamBuildPtr builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    throw BaseException("Cannot build RSA public key");
  }
  // The builder keeps references to n and e until this call, so both must still be alive here.
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // EVP_PKEY_fromdata allocates the key when given null, and the returned pointer takes it over.
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ERR_clear_error();
    throw BaseException("Cannot build RSA public key");
  }
  return EvpPkeyPtr(key);
}

bool verifyRsaPkcs1Signature(const RsaPublicKeyParts& parts, const Bytes& signature,
                             const std::string& hashName, const Bytes& digest) {
  initializeCryptoLibrary();
  const EVP_MD* md = nullptr;
  if (!hashName.empty()) {
    const int nid = OBJ_txt2nid(hashName.c_str());
    if (nid == NID_undef) throw SignatureException("Algoritmo de hash não identificado");
    md = EVP_get_digestbynid(nid);
    // A name that OpenSSL knows but that is no digest, such as a cipher's, gives false; only a
    // name it does not know throws.
    if (md == nullptr) return false;
  }

  EvpPkeyPtr key = makeRsaPublicKey(parts);
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
  bool valid = false;
  if (md == nullptr) {
    // The block under the signature is compared as it stands.
    Bytes recovered(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
    // The buffer has the size of the key, and the call replaces length with the size actually
    // recovered. With a 2048-bit key the buffer is 256 bytes, but at most 245 can come back, so it
    // is cut before comparing.
    std::size_t length = recovered.size();
    if (context && EVP_PKEY_verify_recover_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify_recover(context.get(), recovered.data(), &length, signature.data(),
                                signature.size()) == 1) {
      recovered.resize(length);
      valid = recovered == digest;
    }
  } else {
    // Padding and digest type can be set only after the init call. EVP_PKEY_verify does not hash:
    // digest must already be the hash made with md.
    valid = context && EVP_PKEY_verify_init(context.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(context.get(), md) == 1 &&
            EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(),
                            digest.size()) == 1;
  }
  // A signature that does not match is a normal answer, so the errors it left in the queue are
  // dropped.
  ERR_clear_error();
  return valid;
}

}  // namespace quori::signer
