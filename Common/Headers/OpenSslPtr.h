// Owners for the crypto library's objects: one template, one alias per type,
// each freeing its object with the library's own function.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quori {

// Free is a template argument, not a stored pointer, so the deleter holds no state and two owners
// with different free functions are different types that cannot be mixed up.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  // unique_ptr calls this only for a non-null pointer, so an empty owner never reaches Free.
  void operator()(T* object) const { Free(object); }
};

// Free must match void(T*) exactly: BIO_free returns int and would not compile here, while
// BIO_free_all returns void and does. An owner gives up one reference when it goes, so wrap only a
// pointer whose reference the caller holds, never the result of a get0 function.
template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

// OPENSSL_free is a macro; stacks are freed with their elements; numbers may
// hold key material, so they are cleared.
inline void freeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
// The pop_free call takes the element's free function as a second argument, so it needs this
// one-argument wrapper to serve as Free.
inline void freeExtendedKeyUsage(EXTENDED_KEY_USAGE* usage) {
  sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free);
}
// X509_free drops one reference per certificate, so the stack must hold its own reference to each;
// borrowed certificates would be released once too often.
inline void freeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
inline void freePkcs7Stack(STACK_OF(PKCS7) * stack) { sk_PKCS7_pop_free(stack, PKCS7_free); }
inline void freeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * stack) {
  sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
}

using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using X509StackPtr = OpenSslPtr<STACK_OF(X509), freeX509Stack>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509SigPtr = OpenSslPtr<X509_SIG, X509_SIG_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
using ParamBuildPtr = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using Asn1BitStringPtr = OpenSslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using Asn1ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using BasicConstraintsPtr = OpenSslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using AuthorityKeyIdPtr = OpenSslPtr<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;
using GeneralNamesPtr = OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free>;
using PoliciesPtr = OpenSslPtr<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;
using ExtendedKeyUsagePtr = OpenSslPtr<EXTENDED_KEY_USAGE, freeExtendedKeyUsage>;
using OpenSslBytesPtr = OpenSslPtr<unsigned char, freeOpenSslBytes>;
using Pkcs8InfoPtr = OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;
using Pkcs7StackPtr = OpenSslPtr<STACK_OF(PKCS7), freePkcs7Stack>;
using SafeBagStackPtr = OpenSslPtr<STACK_OF(PKCS12_SAFEBAG), freeSafeBagStack>;

// A key shared by several owners (a key container's handle and its copies).
using SharedPkey = std::shared_ptr<EVP_PKEY>;
// Takes over the caller's reference without raising the count: copies of the SharedPkey share one
// control block, and EVP_PKEY_free runs once, when the last copy goes. Calling this twice on one
// pointer without EVP_PKEY_up_ref in between would free the key twice.
inline SharedPkey sharePkey(EVP_PKEY* key) { return SharedPkey(key, EVP_PKEY_free); }

}  // namespace quori
