// The user's certificate stores ("MY", "AddressBook", "CA", "ROOT"), the
// certificates' properties, the import of PKCS#12 (PFX) archives and chain
// building, behind the functions, structures and codes of the system's
// certificate interface. Failures return FALSE or null and set the thread's
// last error (WinError.h).
//
// Storage: every certificate of a store is a DER file named by its SHA-1
// thumbprint in lower-case hexadecimal ("<thumbprint>.cer"), with its
// properties beside it ("<thumbprint>.properties", see CertProperties.h), in
// the store's folder (StoreLocations.h). Changes take the store's folder lock
// and replace files atomically, so hosts running at once lose nothing. A store
// handle sees the store as it was when opened, plus its own changes.
//
// Chains are built with OpenSSL: trust anchors are the certificates of "ROOT"
// and the system's trusted roots (OpenSSL's certificate folder, read only);
// issuers are looked for in "CA" and "MY" (and in the certificate's own store
// and the additional store). Nothing is fetched from the network.
#pragma once

#include "platform/WinCryptTypes.h"

#include <ctime>
#include <optional>

using HCERTSTORE = void*;
using HCERTCHAINENGINE = void*;
using HCRYPTPROV_LEGACY = ULONG_PTR;

constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;

// Dispositions of an add. A store holds a certificate once (by SHA-1
// thumbprint); an add of a certificate the store holds already fails with
// CRYPT_E_EXISTS under both dispositions (the same certificate is never newer).
constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_NEWER = 6;

constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x2;

constexpr DWORD CERT_FIND_SHA1_HASH = 0x10000;

// Properties.
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;  // read only, computed
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;

// PFX import flags.
constexpr DWORD CRYPT_EXPORTABLE = 0x1;
constexpr DWORD CRYPT_USER_PROTECTED = 0x2;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
constexpr DWORD CRYPT_USER_KEYSET = 0x1000;

// Key search flags.
constexpr DWORD CRYPT_FIND_USER_KEYSET_FLAG = 0x1;
constexpr DWORD CRYPT_FIND_MACHINE_KEYSET_FLAG = 0x2;
constexpr DWORD CRYPT_FIND_SILENT_KEYSET_FLAG = 0x40;

struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;

// A certificate of a store (or made from its DER). hCertStore is the store it
// came from, null for a certificate of no store.
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
};

// The link from a certificate to its private key: the key container, its
// provider and the key's slot in the container.
struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;  // CRYPT_MACHINE_KEYSET, CRYPT_SILENT
  DWORD cProvParam;
  CRYPT_KEY_PROV_PARAM* rgProvParam;
  DWORD dwKeySpec;
};

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Chain trust errors.
constexpr DWORD CERT_TRUST_NO_ERROR = 0x0;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr DWORD CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr DWORD CERT_TRUST_IS_CYCLIC = 0x80;
constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x100;
constexpr DWORD CERT_TRUST_INVALID_POLICY_CONSTRAINTS = 0x200;
constexpr DWORD CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
constexpr DWORD CERT_TRUST_INVALID_NAME_CONSTRAINTS = 0x800;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;

constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
constexpr DWORD USAGE_MATCH_TYPE_OR = 1;

struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;  // always 0 here
};

struct CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  char** rgpszUsageIdentifier;
};

struct CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
};

struct CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;  // no usage identifiers: any use
};

struct CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

// The certificate itself first, then its issuers up to the last one found.
struct CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;  // every element's errors together
  DWORD cElement;
  PCERT_CHAIN_ELEMENT* rgpElement;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;  // always 1
  PCERT_SIMPLE_CHAIN* rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

// --- Stores ---

// Opens one of the four stores by name (any letter case); hProv is not used.
// Another name fails with ERROR_FILE_NOT_FOUND.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR storeName);
// Closes the handle; certificates taken from the store stay valid until freed.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
// The certificate after previous (the first when previous is null); frees
// previous. At the end: null with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// Looks for a certificate after previous (freed) whose SHA-1 thumbprint is the
// CRYPT_HASH_BLOB findPara points to (findType CERT_FIND_SHA1_HASH).
// Not found: null with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags,
                                          DWORD findType, const void* findPara,
                                          PCCERT_CONTEXT previous);
// Adds a DER certificate (no properties); *added (when asked for) receives
// the stored certificate, to be freed. A certificate the store holds already:
// FALSE with CRYPT_E_EXISTS (*added null). Bad DER: CRYPT_E_ASN1_BADTAG.
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                      DWORD length, DWORD disposition, PCCERT_CONTEXT* added);
// Adds a certificate with its properties; as above for one already there.
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* added);
// Removes the certificate from its store (and the store's folder); the
// context is freed in every case. The key container it names stays.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);
// A certificate of no store, from its DER (X509_ASN_ENCODING).
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// --- Properties ---

// Sets (data not null) or removes (data null) a property; written to the
// store's folder when the certificate belongs to one of the four stores.
// CERT_KEY_PROV_INFO_PROP_ID: data is a CRYPT_KEY_PROV_INFO; the container
// name must not be empty and provider parameters are not kept.
// CERT_FRIENDLY_NAME_PROP_ID: data is a CRYPT_DATA_BLOB of UTF-16 text
// (a terminating zero, when present, is not part of the name).
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD flags,
                                       const void* data);
// Reads a property: with data null, *length receives the size needed; a
// buffer too small gives ERROR_MORE_DATA with the size in *length. A missing
// property: CRYPT_E_NOT_FOUND. CERT_KEY_PROV_INFO_PROP_ID yields a
// CRYPT_KEY_PROV_INFO followed by its texts, CERT_FRIENDLY_NAME_PROP_ID the
// UTF-16 text with its terminating zero, CERT_SHA1_HASH_PROP_ID 20 bytes.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data,
                                       DWORD* length);

// Looks through the key containers (user's, machine's or both with flags 0)
// for the private key of the certificate's public key; when found, sets the
// certificate's CERT_KEY_PROV_INFO_PROP_ID (saved when the certificate belongs
// to a store) and returns TRUE. None: FALSE with NTE_NO_KEY.
BOOL CryptFindCertificateKeyProvInfo(PCCERT_CONTEXT context, DWORD flags, void* reserved);

// --- PKCS#12 ---

// Opens a PKCS#12 archive (legacy RC2/3DES ones too) with password (UTF-16;
// null and "" both try the empty password) and returns a temporary in-memory
// store with its certificates. Each private key is placed in a new key
// container of the user (CRYPT_MACHINE_KEYSET: of the machine), exportable
// with CRYPT_EXPORTABLE, and linked to the certificates with its public key
// (CERT_KEY_PROV_INFO_PROP_ID); a bag's friendly name becomes the friendly
// name of its certificate, and a key's friendly name that of the certificates
// the key was linked to. Wrong password: null with ERROR_INVALID_PASSWORD;
// no PKCS#12: CRYPT_E_BAD_ENCODE.
HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags);

// --- Chains ---

// Builds the chain of the certificate at *time (null: now, see
// setChainClockForTesting). engine must be null (the user's engine), the
// requested usage must name no identifier and flags must be 0.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additionalStore, const CERT_CHAIN_PARA* chainPara,
                             DWORD flags, void* reserved, PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);

namespace platform {
// Tests fix "now" of chain building with a time; nothing returns to the clock.
void setChainClockForTesting(std::optional<std::time_t> now);
}  // namespace platform
