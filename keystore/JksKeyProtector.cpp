/*
 * Seals private keys under a password in the Java KeyStore form and opens them again. Sealing runs
 * from toJksProtectedKey through privateKeyInfoDer, which makes the plain DER, to encapsulateJks,
 * which has jksEncrypt produce the blob and wraps it with the algorithm identifier.
 * openJksProtectedKey goes the other way: outer structure, identifier, jksDecrypt, then the key
 * itself. Both directions rest on sha1 and applyKeystream, so a change to their results would make
 * keys sealed earlier unreadable. Nothing is kept between calls, and failures come back as false
 * or null.
 */
#include "keystore/JksKeyProtector.h"

#include "keystore/JksPassword.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <climits>

const char* const JKS_KEY_PROTECTOR_OID = "1.3.6.1.4.1.42.2.17.1.1";

namespace {

constexpr size_t kSaltLength = SHA_DIGEST_LENGTH;
constexpr size_t kCheckLength = SHA_DIGEST_LENGTH;

// Digests the password followed by data; this order is part of the format. An empty password skips
// its update, so the digest then covers data alone. The chain stops at the first failing OpenSSL
// call, and out counts only when the result is true.
bool sha1(const SecureBytes& pw, const unsigned char* data, size_t length,
          unsigned char out[SHA_DIGEST_LENGTH]) {
  quori::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int outLength = 0;
  return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1 &&
         (pw.empty() || EVP_DigestUpdate(ctx.get(), pw.data(), pw.size()) == 1) &&
         EVP_DigestUpdate(ctx.get(), data, length) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, &outLength) == 1 && outLength == SHA_DIGEST_LENGTH;
}

// XORs data in place with the keystream that grows from salt.
bool applyKeystream(const SecureBytes& pw, const unsigned char* salt, unsigned char* data,
                    size_t length) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned char previous[SHA_DIGEST_LENGTH];
  std::copy(salt, salt + kSaltLength, previous);
  size_t done = 0;
  bool ok = true;
  while (ok && done < length) {
    ok = sha1(pw, previous, sizeof previous, digest);
    for (size_t k = 0; ok && k < SHA_DIGEST_LENGTH && done < length; ++k, ++done) {
      // XOR undoes itself, so the same call encrypts and decrypts. For 50 bytes of data the
      // digests cover 20, 20 and 10 bytes, and the rest of the third is dropped.
      data[done] ^= digest[k];
    }
    // Each digest feeds the next one, so the keystream depends on the password and the salt but
    // not on the data.
    std::copy(digest, digest + SHA_DIGEST_LENGTH, previous);
  }
  OPENSSL_cleanse(digest, sizeof digest);
  OPENSSL_cleanse(previous, sizeof previous);
  return ok;
}

quori::Asn1ObjectPtr protectorOid() {
  // The 1 accepts only the dotted numeric form. The caller owns the new object.
  return quori::Asn1ObjectPtr(OBJ_txt2obj(JKS_KEY_PROTECTOR_OID, 1));
}

// The PrivateKeyInfo of a key: for RSA exactly
// SEQUENCE { INTEGER 0, SEQUENCE { rsaEncryption, NULL }, OCTET STRING RSAPrivateKey },
// for other key types OpenSSL's standard encoding.
bool privateKeyInfoDer(EVP_PKEY* key, SecureBytes& out, OperationLog& log) {
  quori::Pkcs8InfoPtr p8;
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    unsigned char* keyDer = nullptr;
    const int keyLength = i2d_PrivateKey(key, &keyDer);
    if (keyLength <= 0) {
      log.message("Failed to get RSA DER bytes.");
      return false;
    }
    p8.reset(PKCS8_PRIV_KEY_INFO_new());
    // On success the structure takes over keyDer, so the buffer is wiped and freed here only when
    // the call fails or p8 is null.
    if (!p8 || PKCS8_pkey_set0(p8.get(), OBJ_nid2obj(NID_rsaEncryption), 0, V_ASN1_NULL, nullptr,
                               keyDer, keyLength) != 1) {
      OPENSSL_clear_free(keyDer, static_cast<size_t>(keyLength));
      log.message("Failed to encode to PKCS8.");
      return false;
    }
  } else {
    p8.reset(EVP_PKEY2PKCS8(key));
    if (!p8) {
      log.message("Failed to get RSA DER bytes.");
      return false;
    }
  }
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  if (length <= 0) {
    log.message("Failed to encode to PKCS8.");
    return false;
  }
  // The key is copied into out before the temporary buffer, which holds it unencrypted, is wiped
  // and freed.
  out = SecureBytes(der, static_cast<size_t>(length));
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  return true;
}

}  // namespace

bool jksEncrypt(const std::string& password, const SecureBytes& plain,
                std::vector<unsigned char>& blob, OperationLog& log) {
  OperationLog::Section section(log, "jksEncrypt");
  // Seventeen bytes is the least accepted: with the 40 bytes of salt and check it makes a blob of
  // 57, the smallest that jksDecrypt takes.
  if (plain.size() <= 16) return false;
  unsigned char salt[kSaltLength];
  if (RAND_bytes(salt, sizeof salt) != 1) {
    log.message("Failed to generate random bytes.");
    log.message("Failed to generate random data.");
    return false;
  }
  const SecureBytes pw = jksPasswordBytes(password);
  SecureBytes body(plain);
  unsigned char check[kCheckLength];
  // The check digest is taken from plain, not from body, which the keystream has already changed;
  // jksDecrypt compares it with a digest of its decrypted bytes.
  if (!applyKeystream(pw, salt, body.data(), body.size()) ||
      !sha1(pw, plain.data(), plain.size(), check)) {
    return false;
  }
  blob.assign(salt, salt + kSaltLength);
  blob.insert(blob.end(), body.data(), body.data() + body.size());
  blob.insert(blob.end(), check, check + kCheckLength);
  return true;
}

bool jksDecrypt(const std::string& password, const std::vector<unsigned char>& blob,
                SecureBytes& plain, OperationLog& log) {
  OperationLog::Section section(log, "jksDecrypt");
  // This bound also keeps the subtraction below from wrapping around, as the sizes are unsigned. A
  // blob of 140 bytes leaves n = 100.
  if (blob.size() <= 56) return false;
  const size_t n = blob.size() - kSaltLength - kCheckLength;
  const SecureBytes pw = jksPasswordBytes(password);
  SecureBytes body(blob.data() + kSaltLength, n);
  unsigned char check[kCheckLength];
  if (!applyKeystream(pw, blob.data(), body.data(), n) || !sha1(pw, body.data(), n, check)) {
    return false;
  }
  // A damaged blob ends here just as a wrong password does; the two cannot be told apart. Until
  // the digests match, plain is left untouched.
  if (CRYPTO_memcmp(check, blob.data() + kSaltLength + n, kCheckLength) != 0) {
    log.message("Password is incorrect.");
    return false;  // body wipes itself
  }
  plain = body;
  return true;
}

bool encapsulateJks(const std::string& password, const SecureBytes& privateKeyInfo,
                    std::vector<unsigned char>& protectedKey, OperationLog& log) {
  OperationLog::Section section(log, "encapsulateJks");
  std::vector<unsigned char> blob;
  if (!jksEncrypt(password, privateKeyInfo, blob, log)) {
    log.message("JKS encrypt failed.");
    return false;
  }
  quori::X509SigPtr sig(X509_SIG_new());
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* octets = nullptr;
  bool ok = sig != nullptr;
  if (ok) {
    // Both pointers lead into sig, which keeps ownership, so they are filled in place and not
    // freed here.
    X509_SIG_getm(sig.get(), &algorithm, &octets);
    quori::Asn1ObjectPtr oid = protectorOid();
    ok = oid && blob.size() <= INT_MAX &&
         X509_ALGOR_set0(algorithm, oid.get(), V_ASN1_NULL, nullptr) == 1;
    if (ok) oid.release();  // now owned by the algorithm identifier
    ok = ok && ASN1_OCTET_STRING_set(octets, blob.data(), static_cast<int>(blob.size())) == 1;
  }
  unsigned char* der = nullptr;
  // An earlier failure gives length 0, so it ends in the same message as a failed encoding.
  const int length = ok ? i2d_X509_SIG(sig.get(), &der) : 0;
  if (length <= 0) {
    log.message("PKCS8 encode to DER failed.");
    return false;
  }
  protectedKey.assign(der, der + length);
  OPENSSL_free(der);
  return true;
}

bool toJksProtectedKey(EVP_PKEY* key, const std::string& password,
                       std::vector<unsigned char>& protectedKey, OperationLog& log) {
  OperationLog::Section section(log, "toJksProtectedKey");
  SecureBytes info;
  if (!key || !privateKeyInfoDer(key, info, log)) return false;
  return encapsulateJks(password, info, protectedKey, log);
}

quori::EvpPkeyPtr openJksProtectedKey(const std::vector<unsigned char>& protectedKey,
                                      const std::string& password, OperationLog& log) {
  OperationLog::Section section(log, "loadPkcs8");
  // d2i_X509_SIG advances the pointer it is given, hence the separate variable.
  const unsigned char* p = protectedKey.data();
  quori::X509SigPtr sig(protectedKey.size() <= LONG_MAX
                            ? d2i_X509_SIG(nullptr, &p, static_cast<long>(protectedKey.size()))
                            : nullptr);
  if (!sig) {
    log.message("The protected key is not an encrypted PKCS8 structure.");
    return nullptr;
  }
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* octets = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, &octets);
  const ASN1_OBJECT* oid = nullptr;
  int parameterType = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(&oid, &parameterType, &parameter, algorithm);
  quori::Asn1ObjectPtr expected = protectorOid();
  // Compared before the password is used, so that a key under another protector is reported as
  // such and not as a wrong password.
  if (!expected || OBJ_cmp(oid, expected.get()) != 0) {
    log.message("The protected key does not use the JKS key protector.");
    return nullptr;
  }
  // keytool writes NULL parameters, newer Java versions leave them out.
  if (parameterType != V_ASN1_UNDEF && parameterType != V_ASN1_NULL) {
    log.message("Unexpected parameters of the JKS key protector.");
    return nullptr;
  }
  const std::vector<unsigned char> blob(ASN1_STRING_get0_data(octets),
                                        ASN1_STRING_get0_data(octets) + ASN1_STRING_length(octets));
  SecureBytes info;
  if (!jksDecrypt(password, blob, info, log)) return nullptr;
  const unsigned char* q = info.data();
  // The check digest has matched by now, so a failure from here on means that the sealed content
  // is not a usable key, not that the password is wrong.
  quori::Pkcs8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(info.size())));
  quori::EvpPkeyPtr key(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
  if (!key) log.message("Failed to parse the PKCS8 private key.");
  return key;
}
