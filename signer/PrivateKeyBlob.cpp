/*
 * Turns a CryptoAPI private key blob, RSA or DSA, into an OpenSSL key. The header is checked first
 * and selects the key type; the body is then cut into little-endian numbers whose sizes follow
 * from the bit length, and these are handed to OpenSSL as named parameters. A wrong header throws
 * std::runtime_error, while a zero bit length, a body that is too short or numbers OpenSSL rejects
 * give a null key, so a caller has to handle both outcomes.
 */
#include "signer/PrivateKeyBlob.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quori::signer {

namespace {

constexpr unsigned char kPublicKeyBlob = 6;
constexpr unsigned char kPrivateKeyBlob = 7;
constexpr unsigned char kBlobVersion = 2;
constexpr std::size_t kHeaderLength = 16;               // BLOBHEADER, magic, bit length
constexpr std::uint32_t kMagicRsaPublic = 0x31415352;   // "RSA1"
constexpr std::uint32_t kMagicRsaPrivate = 0x32415352;  // "RSA2"
constexpr std::uint32_t kMagicDsaPublic = 0x31535344;   // "DSS1"
constexpr std::uint32_t kMagicDsaPrivate = 0x32535344;  // "DSS2"
constexpr std::size_t kDsaSubprimeLength = 20;
constexpr std::size_t kDsaSeedLength = 24;  // counter and seed

// Built byte by byte, so neither the alignment of the blob nor the host's byte order matters: 52
// 53 41 32 gives 0x32415352.
std::uint32_t readLittleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Reads the numbers of a blob one after the other.
class NumberReader {
 public:
  explicit NumberReader(const unsigned char* position) : position_(position) {}

  // Does no bounds check: the caller must have compared the total length with what is available
  // first. The position advances even if the allocation failed, so callers can read all numbers
  // and test for null afterwards.
  BignumPtr next(std::size_t length) {
    BignumPtr number(BN_lebin2bn(position_, static_cast<int>(length), nullptr));
    position_ += length;
    return number;
  }

 private:
  const unsigned char* position_;
};

EvpPkeyPtr keyFromParameters(const char* keyType, OSSL_PARAM_BLD* builder) {
  // The builder refers to the pushed numbers rather than copying them, so the caller's BIGNUMs
  // must still be alive here; params then holds its own copy.
  const ParamsPtr params(OSSL_PARAM_BLD_to_param(builder));
  if (!params) return nullptr;
  const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) <= 0) {
    return nullptr;
  }
  return EvpPkeyPtr(key);
}

EvpPkeyPtr rsaKey(const unsigned char* numbers, std::size_t available, std::uint32_t bits) {
  // Both sizes round up to whole bytes: 2048 bits give 256 and 128, 1025 bits give 129 and 65.
  // Widening to size_t before adding keeps a bit length near the 32-bit limit from wrapping on a
  // 64-bit host.
  const std::size_t full = (std::size_t{bits} + 7) / 8;
  const std::size_t half = (std::size_t{bits} + 15) / 16;
  // Covers the 4-byte exponent, two full-size numbers (modulus and private exponent) and five
  // half-size ones: 1156 bytes for 2048 bits. Bytes beyond that are ignored.
  if (available < 2 * full + 5 * half + 4) return nullptr;
  const BignumPtr exponent(BN_lebin2bn(numbers, 4, nullptr));
  NumberReader reader(numbers + 4);
  const BignumPtr modulus = reader.next(full);
  const BignumPtr prime1 = reader.next(half);
  const BignumPtr prime2 = reader.next(half);
  const BignumPtr exponent1 = reader.next(half);
  const BignumPtr exponent2 = reader.next(half);
  const BignumPtr coefficient = reader.next(half);
  BignumPtr privateExponent = reader.next(full);
  if (!exponent || !modulus || !prime1 || !prime2 || !exponent1 || !exponent2 || !coefficient ||
      !privateExponent) {
    return nullptr;
  }
  BN_set_flags(privateExponent.get(), BN_FLG_CONSTTIME);
  const ParamBuildPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, privateExponent.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, prime1.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, prime2.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, exponent1.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, exponent2.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, coefficient.get())) {
    return nullptr;
  }
  return keyFromParameters("RSA", builder.get());
}

EvpPkeyPtr dsaKey(const unsigned char* numbers, std::size_t available, std::uint32_t bits) {
  const std::size_t full = (std::size_t{bits} + 7) / 8;
  // For 1024 bits this asks for 320 bytes, of which 296 are read below; the counter and seed at
  // the end must be present but are not used.
  if (available < 2 * full + 2 * kDsaSubprimeLength + kDsaSeedLength) return nullptr;
  NumberReader reader(numbers);
  const BignumPtr prime = reader.next(full);
  const BignumPtr subprime = reader.next(kDsaSubprimeLength);
  const BignumPtr generator = reader.next(full);
  BignumPtr privateValue = reader.next(kDsaSubprimeLength);
  // The blob has no public value: y = g^x mod p.
  BignumPtr publicValue(BN_new());
  const OpenSslPtr<BN_CTX, BN_CTX_free> context(BN_CTX_new());
  if (!prime || !subprime || !generator || !privateValue || !publicValue || !context)
    return nullptr;
  // Has to be set before the exponentiation: BN_mod_exp looks at this flag on the exponent to
  // choose its constant-time method, which keeps timing from depending on the private value.
  BN_set_flags(privateValue.get(), BN_FLG_CONSTTIME);
  // A zero modulus is turned away before BN_mod_exp, since reduction by zero is undefined.
  if (BN_is_zero(prime.get()) || !BN_mod_exp(publicValue.get(), generator.get(), privateValue.get(),
                                             prime.get(), context.get())) {
    return nullptr;
  }
  const ParamBuildPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, prime.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_Q, subprime.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, generator.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicValue.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateValue.get())) {
    return nullptr;
  }
  return keyFromParameters("DSA", builder.get());
}

}  // namespace

EvpPkeyPtr privateKeyFromBlob(const unsigned char* blob, std::size_t length) {
  // With 16 bytes assured, the fixed offsets read below (0, 1, 8 and 12) all lie inside the blob.
  if (!blob || length < kHeaderLength) throw std::runtime_error("Invalid length of key");
  const unsigned char type = blob[0];
  if (type != kPrivateKeyBlob && type != kPublicKeyBlob)
    throw std::runtime_error("Invalid key type");
  if (type == kPublicKeyBlob) throw std::runtime_error("Expecting private key");
  if (blob[1] != kBlobVersion) throw std::runtime_error("Invalid version");
  const std::uint32_t magic = readLittleEndian32(blob + 8);
  // The magic is tested independently of the type byte, so a blob typed as private but carrying a
  // public magic is still refused.
  if (magic == kMagicRsaPublic || magic == kMagicDsaPublic)
    throw std::runtime_error("Expecting private key");
  if (magic != kMagicRsaPrivate && magic != kMagicDsaPrivate)
    throw std::runtime_error("Invalid magic number");
  const std::uint32_t bits = readLittleEndian32(blob + 12);
  // Zero bits would make the computed sizes zero, leaving the modulus or prime without any bytes.
  if (bits == 0) return nullptr;
  EvpPkeyPtr key = magic == kMagicRsaPrivate
                       ? rsaKey(blob + kHeaderLength, length - kHeaderLength, bits)
                       : dsaKey(blob + kHeaderLength, length - kHeaderLength, bits);
  // Failed OpenSSL calls leave entries in the thread's error queue; emptying it keeps later code
  // from taking them for its own. Entries queued before this call go as well.
  ERR_clear_error();
  return key;
}

}  // namespace quori::signer
