// Owners for the crypto library's objects: each frees its object with the
// library's own function.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quori::signer {

// The freeing function is part of the type, so the deleter stores no pointer to it, and owners
// with different freeing functions cannot be mixed up.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  // std::unique_ptr calls this only for a non-null pointer, so an empty owner frees nothing.
  void operator()(T* object) const { Free(object); }
};

// Free must take exactly T* and return void. That is why BIO_free, which returns int, would not
// fit, while BIO_free_all does and also releases a whole chain.
template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

// OPENSSL_free is a macro, and an extended key usage is a bare stack.
inline void freeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
inline void freeExtendedKeyUsage(EXTENDED_KEY_USAGE* usage) {
  // Frees every object identifier in the stack and then the stack itself; freeing the stack alone
  // would leak its elements.
  sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free);
}

using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using ParamBuildPtr = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using Asn1BitStringPtr = OpenSslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using BasicConstraintsPtr = OpenSslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using GeneralNamesPtr = OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free>;
using PoliciesPtr = OpenSslPtr<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;
using ExtendedKeyUsagePtr = OpenSslPtr<EXTENDED_KEY_USAGE, freeExtendedKeyUsage>;
using OpenSslBytesPtr = OpenSslPtr<unsigned char, freeOpenSslBytes>;

}  // namespace quori::signer
