// Owners for the OpenSSL objects of the keystore code: the signer's owners
// under the keystore's names, and the few only the keystore uses, in the
// same template (each frees its object with the library's own function).
#pragma once

#include "signer/OpenSslPtr.h"
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

namespace jks {

using quori::signer::OpenSslPtr;

using X509Ptr = quori::signer::X509Ptr;
using PkeyPtr = quori::signer::EvpPkeyPtr;
using BioPtr = quori::signer::BioPtr;
using MdCtxPtr = quori::signer::EvpMdCtxPtr;
using X509SigPtr = quori::signer::X509SigPtr;
using Pkcs8Ptr = quori::signer::Pkcs8InfoPtr;
using X509StackPtr = quori::signer::X509StackPtr;
using CipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;

}  // namespace jks
