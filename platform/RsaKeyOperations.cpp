/*
 * Wraps OpenSSL's RSA calls so that callers get plain strings, sizes and shared keys instead of
 * contexts and error codes. No state is kept between calls: signing and decryption build a fresh
 * context each time and ask OpenSSL for the output length before producing the output. Both blob
 * exports go through one helper that writes a header and then the key's numbers, least significant
 * byte first. Failures come back as an empty optional, null, zero or false.
 */
#include "platform/RsaKeyOperations.h"

#include "platform/CryptoKeys.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <vector>

namespace platform {

namespace {

// Shifting out the low byte first gives the same layout on any host: 0x31415352 becomes 52 53 41
// 31, which reads "RSA1".
void appendLittleEndian32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A number of the key, least significant byte first, in exactly width bytes.
bool appendNumber(std::string& out, EVP_PKEY* key, const char* name, size_t width) {
  BIGNUM* raw = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &raw)) return false;
  // EVP_PKEY_get_bn_param allocated the number, so it needs an owner before the next return.
  quori::BignumPtr number(raw);
  std::vector<unsigned char> bytes(width);
  // Shorter numbers are padded with zeros at the end; one that needs more than width bytes gives
  // -1 and nothing is appended.
  if (BN_bn2lebinpad(number.get(), bytes.data(), static_cast<int>(width)) < 0) return false;
  out.append(reinterpret_cast<const char*>(bytes.data()), width);
  // The number may be a private part of the key, so the scratch copy is wiped before its memory is
  // released.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return true;
}

std::optional<std::string> blob(EVP_PKEY* key, ALG_ID algId, bool withPrivate) {
  if (!RsaKeyOperations::isRsa(key)) return std::nullopt;
  const int bits = EVP_PKEY_get_bits(key);
  BIGNUM* rawExponent = nullptr;
  if (bits <= 0 || !EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawExponent))
    return std::nullopt;
  quori::BignumPtr exponent(rawExponent);
  // The blob header has 32 bits for the public exponent, so a longer one is refused rather than
  // cut; 65537 takes 17.
  if (BN_num_bits(exponent.get()) > 32) return std::nullopt;
  const size_t modulusBytes = (static_cast<size_t>(bits) + 7) / 8;
  // Both widths round up: 2048 bits give 256 and 128 bytes, 1025 bits give 129 and 65.
  const size_t halfBytes = (static_cast<size_t>(bits) + 15) / 16;

  std::string out;
  out.push_back(static_cast<char>(withPrivate ? PRIVATEKEYBLOB : PUBLICKEYBLOB));
  out.push_back(static_cast<char>(CUR_BLOB_VERSION));
  out.append(2, '\0');
  appendLittleEndian32(out, algId);
  appendLittleEndian32(out, withPrivate ? 0x32415352u /* "RSA2" */ : 0x31415352u /* "RSA1" */);
  appendLittleEndian32(out, static_cast<std::uint32_t>(bits));
  appendLittleEndian32(out, static_cast<std::uint32_t>(BN_get_word(exponent.get())));
  bool ok = appendNumber(out, key, OSSL_PKEY_PARAM_RSA_N, modulusBytes);
  if (withPrivate) {
    // The blob format fixes this order, and readers find each number by its width alone. The
    // private exponent can be as long as the modulus, so it gets the full width.
    ok = ok && appendNumber(out, key, OSSL_PKEY_PARAM_RSA_FACTOR1, halfBytes) &&
         appendNumber(out, key, OSSL_PKEY_PARAM_RSA_FACTOR2, halfBytes) &&
         appendNumber(out, key, OSSL_PKEY_PARAM_RSA_EXPONENT1, halfBytes) &&
         appendNumber(out, key, OSSL_PKEY_PARAM_RSA_EXPONENT2, halfBytes) &&
         appendNumber(out, key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, halfBytes) &&
         appendNumber(out, key, OSSL_PKEY_PARAM_RSA_D, modulusBytes);
  }
  ERR_clear_error();
  if (!ok) {
    // A failure part way through may leave private numbers in the buffer.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace

quori::SharedPkey RsaKeyOperations::generate(unsigned bits) {
  quori::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) <= 0 ||
      EVP_PKEY_keygen(context.get(), &key) <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  return quori::sharePkey(key);
}

std::optional<std::string> RsaKeyOperations::sign(EVP_PKEY* key, const EVP_MD* md,
                                                  const std::string& digest) {
  quori::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
  size_t length = 0;
  std::string signature;
  // The padding and digest can only be set after the init call. A null md skips the DigestInfo, so
  // the input is padded as it stands.
  bool ok = context && EVP_PKEY_sign_init(context.get()) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0 &&
            (!md || EVP_PKEY_CTX_set_signature_md(context.get(), md) > 0);
  const auto* input = reinterpret_cast<const unsigned char*>(digest.data());
  ok = ok && EVP_PKEY_sign(context.get(), nullptr, &length, input, digest.size()) > 0;
  if (ok) {
    signature.resize(length);
    ok = EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       input, digest.size()) > 0;
    signature.resize(length);
  }
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return signature;
}

std::optional<std::string> RsaKeyOperations::decrypt(EVP_PKEY* key, const std::string& data) {
  quori::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
  size_t length = 0;
  std::string plain;
  const auto* input = reinterpret_cast<const unsigned char*>(data.data());
  bool ok = context && EVP_PKEY_decrypt_init(context.get()) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_decrypt(context.get(), nullptr, &length, input, data.size()) > 0;
  if (ok) {
    // The first call gives only an upper bound: 256 bytes for a 2048-bit key, whose padding leaves
    // at most 245 for the text. The second call sets the real length.
    plain.resize(length);
    ok = EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                          input, data.size()) > 0;
    plain.resize(ok ? length : 0);
  }
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return plain;
}

size_t RsaKeyOperations::size(EVP_PKEY* key) {
  const int bytes = EVP_PKEY_get_size(key);
  return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

bool RsaKeyOperations::isRsa(EVP_PKEY* key) { return key && EVP_PKEY_is_a(key, "RSA"); }

bool RsaKeyOperations::samePublicKey(EVP_PKEY* a, EVP_PKEY* b) {
  // EVP_PKEY_eq also returns negative values, for instance for different key types, so only 1
  // counts as equal.
  const bool same = a && b && EVP_PKEY_eq(a, b) == 1;
  ERR_clear_error();
  return same;
}

std::optional<std::string> RsaKeyOperations::publicBlob(EVP_PKEY* key, ALG_ID algId) {
  return blob(key, algId, false);
}

std::optional<std::string> RsaKeyOperations::privateBlob(EVP_PKEY* key, ALG_ID algId) {
  return blob(key, algId, true);
}

}  // namespace platform
