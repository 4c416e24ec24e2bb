/*
 * Sorts certificates into roots, intermediate CAs, issuing CAs and end entities, and tests them
 * against the bits of a store mask. The decision combines OpenSSL's CA check, the basicConstraints
 * extension and the comparison of subject with issuer. matchesStoreMask puts the other predicates
 * together.
 */
#include "signer/StoreMask.h"

#include "OpenSslPtr.h"
#include "signer/X509Extensions.h"

#include <openssl/x509v3.h>

namespace quori::signer {

namespace {

BasicConstraintsPtr basicConstraints(const Certificate& certificate) {
  return BasicConstraintsPtr(static_cast<BASIC_CONSTRAINTS*>(
      decodeFirstExtension(certificate.getX509ForReading(), NID_basic_constraints)));
}

bool isCaByLibrary(const Certificate& certificate) {
  // X509_check_ca gives 0 for no CA and different positive values for the ways of being one, so a
  // self-signed version 1 root counts as well.
  return X509_check_ca(certificate.getX509ForReading()) >= 1;
}

}  // namespace

bool isSelfSigned(const Certificate& certificate) {
  // Computed here rather than read from EXFLAG_SS: OpenSSL 3 no longer asks
  // the key usage, and checks the signature algorithm instead.
  X509* x509 = certificate.getX509ForReading();
  const uint32_t flags = X509_get_extension_flags(x509);
  if ((flags & EXFLAG_SI) == 0) return false;  // subject differs from issuer
  const AuthorityKeyIdPtr authorityKeyId(
      static_cast<AUTHORITY_KEYID*>(decodeFirstExtension(x509, NID_authority_key_identifier)));
  // Without an authority key identifier there is nothing to contradict, and the check passes.
  if (X509_check_akid(x509, authorityKeyId.get()) != X509_V_OK) return false;
  // A certificate without the key usage extension is not restricted, so only one that is present
  // can rule out signing.
  return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(x509) & KU_KEY_CERT_SIGN) != 0;
}

bool isSelfIssuedWithoutCaMarks(const Certificate& certificate) {
  return !isCaByLibrary(certificate) && !basicConstraints(certificate) &&
         certificate.getSubject() == certificate.getIssuer();
}

bool isCaLike(const Certificate& certificate) {
  return isSelfIssuedWithoutCaMarks(certificate) || isCaByLibrary(certificate);
}

bool isRoot(const Certificate& certificate) {
  return isSelfIssuedWithoutCaMarks(certificate) ||
         (isCaByLibrary(certificate) && isSelfSigned(certificate));
}

bool mayIssueCaCertificates(const Certificate& certificate) {
  const BasicConstraintsPtr constraints = basicConstraints(certificate);
  if (!constraints) return true;
  if (!constraints->ca) return false;
  if (constraints->pathlen != nullptr && constraints->pathlen->length != 0) {
    // Path length 0 allows only end-entity certificates below this CA, so it gives false; 1 or
    // more gives true.
    return ASN1_INTEGER_get(constraints->pathlen) > 0;
  }
  return true;
}

bool matchesStoreMask(const Certificate& certificate, unsigned mask) {
  if ((mask & STORE_ROOT) && isRoot(certificate)) return true;
  const bool caLike = isCaLike(certificate);
  if ((mask & STORE_INTERMEDIATE_CA) && caLike && !isSelfSigned(certificate) &&
      mayIssueCaCertificates(certificate)) {
    return true;
  }
  if ((mask & STORE_ISSUING_CA) && caLike && !isSelfSigned(certificate) &&
      !mayIssueCaCertificates(certificate)) {
    return true;
  }
  // One of the four low bits is enough. Personal and other people's certificates look alike here;
  // the store they lie in tells them apart.
  return (mask & STORE_END_ENTITIES) != 0 && !caLike;
}

}  // namespace quori::signer
