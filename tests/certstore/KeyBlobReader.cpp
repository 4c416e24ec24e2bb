/*
 * Turns RSA key blobs into OpenSSL keys and writes the public part of a key as PEM. The header and
 * the total length are checked before any number is read, and then one running offset walks
 * through the little-endian numbers in their stored order. A malformed blob yields a result
 * without a key, though header fields read before the refusal may be filled in.
 */
#include "KeyBlobReader.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <vector>

namespace certstore_test {

namespace {

unsigned le32(const std::string& b, size_t at) {
  // The bytes go through unsigned char, since a negative char would spread its sign over the upper
  // bits. The caller must make sure that four bytes are there.
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<unsigned>(static_cast<unsigned char>(b[at + 3])) << 24;
}

BIGNUM* number(const std::string& b, size_t& at, size_t width) {
  // The caller owns the returned number, and the offset moves on to the next field.
  BIGNUM* n = BN_lebin2bn(reinterpret_cast<const unsigned char*>(b.data() + at),
                          static_cast<int>(width), nullptr);
  at += width;
  return n;
}

}  // namespace

ParsedBlob readKeyBlob(const std::string& blob) {
  ParsedBlob parsed;
  if (blob.size() < 20) return parsed;
  parsed.type = static_cast<unsigned char>(blob[0]);
  parsed.algId = le32(blob, 4);
  const unsigned magic = le32(blob, 8);
  parsed.bits = le32(blob, 12);
  const unsigned exponent = le32(blob, 16);
  const size_t full = (parsed.bits + 7) / 8;
  // Each prime has half the bits, rounded up to bytes: 1032 bits give 129 bytes in full and 65 for
  // a half.
  const size_t half = (parsed.bits + 15) / 16;
  const bool isPrivate = parsed.type == 7 && magic == 0x32415352;
  const bool isPublic = parsed.type == 6 && magic == 0x31415352;
  if (blob[1] != 2 || !(isPrivate || isPublic)) return parsed;
  // An exact match is required, so the reads below stay inside the blob. A private 1032-bit key
  // takes 20 + 129 + 5 * 65 + 129 = 603 bytes.
  const size_t expected = 20 + full + (isPrivate ? 5 * half + full : 0);
  if (blob.size() != expected) return parsed;

  size_t at = 20;
  std::vector<BIGNUM*> numbers{number(blob, at, full)};
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, numbers[0]);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  if (isPrivate) {
    // The order of the names is the order of the fields in the blob.
    const char* names[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    for (const char* name : names) {
      numbers.push_back(number(blob, at, half));
      OSSL_PARAM_BLD_push_BN(build, name, numbers.back());
    }
    numbers.push_back(number(blob, at, full));
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, numbers.back());
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(context) > 0) {
    EVP_PKEY_fromdata(context, &key, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  }
  if (key) parsed.key.reset(key, EVP_PKEY_free);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  // The builder keeps pointers to the numbers until the parameters are made, so they are freed
  // only now.
  for (BIGNUM* n : numbers) BN_free(n);
  BN_free(e);
  return parsed;
}

std::string publicPem(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(out, key);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  // Copied before BIO_free, because data points into the BIO's own memory.
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  return pem;
}

}  // namespace certstore_test
