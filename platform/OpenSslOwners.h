// Owners of the OpenSSL objects the store and key stand-ins use.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace platform {

// A single deleter for the unique_ptr aliases below: the pointer's type selects the overload, and
// with it the matching OpenSSL free function. A new alias needs an overload here.
struct OpenSslFree {
  // Frees this one BIO, not a chain linked behind it.
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  // Frees the certificates along with the stack, so the stack must hold a reference of its own to
  // each; borrowed elements would be released twice.
  void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(STACK_OF(PKCS7)* p) const { sk_PKCS7_pop_free(p, PKCS7_free); }
  void operator()(STACK_OF(PKCS12_SAFEBAG)* p) const { sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  // Wipes the number before its memory is given back, as it may be part of a private key.
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};

using BioOwner = std::unique_ptr<BIO, OpenSslFree>;
using PkeyOwner = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using PkeyCtxOwner = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree>;
using MdCtxOwner = std::unique_ptr<EVP_MD_CTX, OpenSslFree>;
using X509Owner = std::unique_ptr<X509, OpenSslFree>;
using X509StoreOwner = std::unique_ptr<X509_STORE, OpenSslFree>;
using X509StoreCtxOwner = std::unique_ptr<X509_STORE_CTX, OpenSslFree>;
using X509StackOwner = std::unique_ptr<STACK_OF(X509), OpenSslFree>;
using Pkcs12Owner = std::unique_ptr<PKCS12, OpenSslFree>;
using Pkcs7StackOwner = std::unique_ptr<STACK_OF(PKCS7), OpenSslFree>;
using SafeBagStackOwner = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslFree>;
using Pkcs8Owner = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree>;
using BignumOwner = std::unique_ptr<BIGNUM, OpenSslFree>;

// A shared private or public key.
using SharedPkey = std::shared_ptr<EVP_PKEY>;
// Takes over the caller's reference without adding one, so a borrowed key needs EVP_PKEY_up_ref
// first. Null gives an empty pointer, and EVP_PKEY_free accepts null.
inline SharedPkey sharePkey(EVP_PKEY* key) { return SharedPkey(key, EVP_PKEY_free); }

}  // namespace platform
