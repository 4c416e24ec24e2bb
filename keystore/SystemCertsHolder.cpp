/*
 * Builds the chain of a certificate, from itself up towards a self-signed root, and hands it out
 * as DER. Issuers are sought among the caller's extra certificates, then those added to the holder
 * earlier, and last in OpenSSL's default trust store, which is loaded on first need and kept for
 * later calls. A link counts when the names match and the issuer's key verifies the signature.
 */
#include "keystore/SystemCertsHolder.h"

#include <openssl/err.h>

#include <climits>

namespace {

std::vector<unsigned char> derOf(X509* cert) {
  std::vector<unsigned char> out;
  unsigned char* der = nullptr;
  // With a null pointer given, i2d_X509 allocates the buffer itself, hence the free below. On
  // failure the result is empty.
  const int length = i2d_X509(cert, &der);
  if (length > 0) out.assign(der, der + length);
  OPENSSL_free(der);
  return out;
}

quori::X509Ptr parse(const std::vector<unsigned char>& der) {
  // d2i_X509 takes its length as a long, so a larger size must not reach the cast.
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const unsigned char* p = der.data();
  return quori::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

bool signedBy(X509* cert, X509* issuer) {
  if (X509_NAME_cmp(X509_get_subject_name(issuer), X509_get_issuer_name(cert)) != 0) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  return key && X509_verify(cert, key) == 1;
}

bool selfSigned(X509* cert) { return signedBy(cert, cert); }

// Compares certificates by content, not by pointer, so a copy from another source counts as the
// same one.
bool contains(const std::vector<X509*>& chain, X509* cert) {
  for (X509* c : chain) {
    if (X509_cmp(c, cert) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<quori::X509Ptr> SystemCertsHolder::systemIssuers(X509* cert) const {
  std::vector<quori::X509Ptr> found;
  if (!systemStore_) {
    quori::X509StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1) return found;
    // Kept only once the default paths were set, so a failed attempt is repeated on the next call.
    systemStore_ = std::move(store);
  }
  quori::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), systemStore_.get(), cert, nullptr) != 1) return found;
  // Matches by subject name alone, so the caller still has to check the signature. The get1 call
  // hands over references, which the loop below moves into owning pointers.
  quori::X509StackPtr certs(X509_STORE_CTX_get1_certs(ctx.get(), X509_get_issuer_name(cert)));
  while (certs && sk_X509_num(certs.get()) > 0) found.emplace_back(sk_X509_shift(certs.get()));
  return found;
}

bool SystemCertsHolder::addSystemCert(const std::vector<unsigned char>& der) {
  quori::X509Ptr cert = parse(der);
  ERR_clear_error();
  if (!cert) return false;
  certs_.push_back(std::move(cert));
  return true;
}

void SystemCertsHolder::buildChain(X509* cert, const std::vector<std::vector<unsigned char>>& extra,
                                   std::vector<std::vector<unsigned char>>& chain,
                                   bool& reachedRoot) const {
  chain.clear();
  reachedRoot = false;
  std::vector<quori::X509Ptr> owned;  // keeps the parsed candidates alive
  std::vector<X509*> candidates;
  for (const auto& der : extra) {
    if (quori::X509Ptr c = parse(der)) {
      candidates.push_back(c.get());
      owned.push_back(std::move(c));
    }
  }
  for (const auto& c : certs_) candidates.push_back(c.get());

  std::vector<X509*> path{cert};
  X509* current = cert;
  // With A issued by B and B by root R, the path grows A, B, R and stops at R. The first matching
  // candidate is taken without going back, and skipping those already in the path keeps
  // cross-signed certificates from looping forever.
  while (!selfSigned(current)) {
    X509* next = nullptr;
    for (X509* candidate : candidates) {
      if (!contains(path, candidate) && signedBy(current, candidate)) {
        next = candidate;
        break;
      }
    }
    if (!next) {
      for (quori::X509Ptr& candidate : systemIssuers(current)) {
        if (!contains(path, candidate.get()) && signedBy(current, candidate.get())) {
          next = candidate.get();
          // The returned vector dies with this loop, so the chosen certificate moves to owned to
          // keep next valid.
          owned.push_back(std::move(candidate));
          break;
        }
      }
    }
    if (!next) break;
    path.push_back(next);
    current = next;
  }
  // A path that ended for want of an issuer is still returned, with false here.
  reachedRoot = selfSigned(current);
  // Failed parses and signature checks along the way leave entries in OpenSSL's error queue, which
  // later calls could mistake for their own.
  ERR_clear_error();
  for (X509* c : path) chain.push_back(derOf(c));
}
