#include "ParsedCertificates.h"

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <climits>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quori {

namespace {

// Enough for the largest stores; beyond it, certificates are parsed anew.
constexpr std::size_t kMaxCached = 100000;

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, X509*> byDer;  // each holds one reference
};

// Never destroyed: certificates may be needed until the very end, and the
// crypto library's own clean-up may run first.
Cache& cache(bool withKey) {
  static Cache* const withKeys = new Cache;
  static Cache* const withoutKeys = new Cache;
  return withKey ? *withKeys : *withoutKeys;
}

// A library context that offers no decoders (only the null provider): the
// public key of a certificate parsed in it stays undecoded. Null when it
// cannot be made. Never freed, like the certificates that point to it.
OSSL_LIB_CTX* keylessContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made != nullptr && OSSL_PROVIDER_load(made, "null") == nullptr) {
      OSSL_LIB_CTX_free(made);
      made = nullptr;
    }
    ERR_clear_error();
    return made;
  }();
  return context;
}

// The length of the DER element the bytes start with, or 0.
std::size_t elementLength(const unsigned char* der, std::size_t length) {
  const unsigned char* cursor = der;
  long contentLength = 0;
  int tag = 0;
  int tagClass = 0;
  const int result =
      ASN1_get_object(&cursor, &contentLength, &tag, &tagClass, static_cast<long>(length));
  if ((result & 0x80) != 0 || (result & V_ASN1_CONSTRUCTED) == 0 || tag != V_ASN1_SEQUENCE) {
    ERR_clear_error();
    return 0;
  }
  const std::size_t total =
      static_cast<std::size_t>(cursor - der) + static_cast<std::size_t>(contentLength);
  return total <= length ? total : 0;
}

X509* parse(const unsigned char* der, std::size_t length, std::size_t* used, bool withKey) {
  if (der == nullptr || length == 0 || length > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const std::size_t element = elementLength(der, length);
  if (element == 0) return nullptr;
  OSSL_LIB_CTX* const keyless = withKey ? nullptr : keylessContext();
  if (!withKey && keyless == nullptr) withKey = true;
  std::string key(reinterpret_cast<const char*>(der), element);
  Cache& shared = cache(withKey);
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (const auto found = shared.byDer.find(key); found != shared.byDer.end()) {
    X509_up_ref(found->second);
    if (used) *used = element;
    return found->second;
  }
  const unsigned char* cursor = der;
  // The certificate's own context stays the default one: only the key's
  // decoding looks in the keyless context.
  X509* certificate =
      withKey
          ? d2i_X509(nullptr, &cursor, static_cast<long>(element))
          : reinterpret_cast<X509*>(ASN1_item_d2i_ex(nullptr, &cursor, static_cast<long>(element),
                                                     ASN1_ITEM_rptr(X509), keyless, nullptr));
  if (certificate == nullptr || cursor != der + element) {
    ERR_clear_error();
    X509_free(certificate);
    return nullptr;
  }
  if (shared.byDer.size() < kMaxCached && X509_up_ref(certificate) == 1) {
    shared.byDer.emplace(std::move(key), certificate);
  }
  if (used) *used = element;
  return certificate;
}

}  // namespace

X509* parseCertificateDer(const unsigned char* der, std::size_t length, std::size_t* used) {
  return parse(der, length, used, true);
}

X509* parseCertificateDerWithoutKey(const unsigned char* der, std::size_t length,
                                    std::size_t* used) {
  return parse(der, length, used, false);
}

}  // namespace quori
