// Key containers and private-key operations behind the functions, structures
// and codes of the system's two key interfaces: the legacy provider interface
// (Crypt*: key containers, key generation, key export, hashing, signing) and
// the newer key-storage interface (NCrypt*: signing and decryption with a
// certificate's key).
//
// One provider serves both: "Microsoft Enhanced RSA and AES Cryptographic
// Provider", type PROV_RSA_AES, with RSA keys. A key container is a folder
// (StoreLocations::keyContainersFolder, the name percent-encoded) holding at
// most one key per slot: "exchange.p8" (AT_KEYEXCHANGE) and "signature.p8"
// (AT_SIGNATURE), PKCS#8 DER, each with a "<slot>.info" line ("exportable=1"
// or "exportable=0"). Files are 0600 in folders 0700, written atomically under
// the containers' folder lock. Keys stay until their container is deleted.
//
// Byte order: CryptSignHashW gives signatures least significant byte first, as
// the legacy interface does; NCryptSignHash gives them most significant byte
// first, and NCryptDecrypt takes its input that way.
#pragma once

#include "platform/CertStore.h"
#include "platform/WinCryptTypes.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using NCRYPT_HANDLE = ULONG_PTR;
using NCRYPT_KEY_HANDLE = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;

constexpr DWORD PROV_RSA_AES = 24;
constexpr const WCHAR* MS_ENH_RSA_AES_PROV_W =
    u"Microsoft Enhanced RSA and AES Cryptographic Provider";

// CryptAcquireContextW flags (CRYPT_MACHINE_KEYSET is in CertStore.h).
constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
constexpr DWORD CRYPT_SILENT = 0x40;

// Key slots of a container.
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

// CryptGenKey: the key size in bits goes in the upper 16 bits of the flags
// (0: 2048); sizes from 384 to 16384 bits in steps of 8 are made exactly as
// asked, others are refused with NTE_BAD_FLAGS.
constexpr DWORD CRYPT_ARCHIVABLE = 0x4000;
constexpr DWORD CRYPT_FORCE_KEY_PROTECTION_HIGH = 0x8000;  // refused: no password prompt here

// Key blobs (the published layout: BLOBHEADER, RSAPUBKEY, little-endian numbers).
constexpr DWORD PUBLICKEYBLOB = 0x6;
constexpr DWORD PRIVATEKEYBLOB = 0x7;
constexpr BYTE CUR_BLOB_VERSION = 2;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;

struct BLOBHEADER {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};

struct RSAPUBKEY {
  DWORD magic;  // "RSA1" public, "RSA2" private
  DWORD bitlen;
  DWORD pubexp;
};

// Hash algorithms.
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_SHA_256 = 0x800C;
constexpr ALG_ID CALG_SHA_384 = 0x800D;
constexpr ALG_ID CALG_SHA_512 = 0x800E;

// CryptAcquireCertificatePrivateKey flags.
constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x1;
constexpr DWORD CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x4;
constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x40;
constexpr DWORD CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG = 0x10000;
constexpr DWORD CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG = 0x20000;
constexpr DWORD CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x40000;
// *keySpec of a key handle of the key-storage interface.
constexpr DWORD CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;

// Key-storage interface.
constexpr DWORD BCRYPT_PAD_PKCS1 = 0x2;
constexpr DWORD NCRYPT_PAD_PKCS1_FLAG = 0x2;
constexpr DWORD NCRYPT_SILENT_FLAG = 0x40;
constexpr const WCHAR* BCRYPT_SHA1_ALGORITHM = u"SHA1";
constexpr const WCHAR* BCRYPT_SHA256_ALGORITHM = u"SHA256";
constexpr const WCHAR* BCRYPT_SHA384_ALGORITHM = u"SHA384";
constexpr const WCHAR* BCRYPT_SHA512_ALGORITHM = u"SHA512";

// PKCS#1 v1.5 signature padding: the hash algorithm's name, or null to sign
// the given bytes without an algorithm identifier.
struct BCRYPT_PKCS1_PADDING_INFO {
  LPCWSTR pszAlgId;
};

// --- Key containers (legacy interface) ---

// Opens the container (flags 0), creates it (CRYPT_NEWKEYSET; one that exists
// already: NTE_EXISTS) or deletes it with its keys (CRYPT_DELETEKEYSET;
// *provider becomes 0). container null or "" names the user's default
// container. provider null or MS_ENH_RSA_AES_PROV_W, type PROV_RSA_AES.
// Missing container: NTE_BAD_KEYSET. CRYPT_SILENT: no key may need a prompt.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// Generates an RSA key in the container's slot algId (AT_KEYEXCHANGE,
// AT_SIGNATURE, CALG_RSA_KEYX, CALG_RSA_SIGN). flags: size (above),
// CRYPT_EXPORTABLE, CRYPT_USER_PROTECTED (refused in a silent context),
// CRYPT_ARCHIVABLE. A slot that holds a key already is never replaced:
// NTE_EXISTS.
BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algId, DWORD flags, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// PUBLICKEYBLOB, or PRIVATEKEYBLOB of an exportable key (else
// NTE_BAD_KEY_STATE). data null: *length receives the size; a buffer too
// small: ERROR_MORE_DATA with the size in *length. exportKey must be 0.
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data,
                    DWORD* length);

// --- Hashing and signing (legacy interface) ---

// algId CALG_SHA1, CALG_SHA_256, CALG_SHA_384 or CALG_SHA_512, else NTE_BAD_ALGID.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algId, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// PKCS#1 v1.5 signature of the hash with the container's key in slot keySpec
// (NTE_NO_KEY when empty), least significant byte first. signature null:
// *length receives the size; too small: ERROR_MORE_DATA. The hash is finished:
// more data gives NTE_BAD_HASH_STATE.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags,
                    BYTE* signature, DWORD* length);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// --- A certificate's private key ---

// The key named by the certificate's CERT_KEY_PROV_INFO_PROP_ID: with
// CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG or CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG a
// key handle of the key-storage interface (*keySpec CERT_NCRYPT_KEY_SPEC),
// else the container's provider handle (*keySpec the key's slot).
// CRYPT_ACQUIRE_CACHE_FLAG keeps the handle with the certificate context,
// which releases it (*callerMustFree FALSE); otherwise the caller releases it
// (CryptReleaseContext or NCryptFreeObject; *callerMustFree TRUE).
// No property: CRYPT_E_NO_KEY_PROPERTY; container gone: NTE_BAD_KEYSET; slot
// empty: NTE_NO_KEY; a key that is not the certificate's: NTE_BAD_PUBLIC_KEY.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec,
                                       BOOL* callerMustFree);

// --- Key-storage interface: return ERROR_SUCCESS or the error code ---

// PKCS#1 v1.5 signature of hash (flags BCRYPT_PAD_PKCS1, paddingInfo a
// BCRYPT_PKCS1_PADDING_INFO), most significant byte first. signature null:
// *result receives the size; too small: NTE_BUFFER_TOO_SMALL.
SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE key, const void* paddingInfo, const BYTE* hash,
                               DWORD hashLength, BYTE* signature, DWORD signatureLength,
                               DWORD* result, DWORD flags);
// PKCS#1 v1.5 decryption (flags NCRYPT_PAD_PKCS1_FLAG). output null:
// *result receives the key's size (an upper bound); then the plain text's
// length. Wrong data: NTE_BAD_DATA.
SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE key, const BYTE* input, DWORD inputLength,
                              const void* paddingInfo, BYTE* output, DWORD outputLength,
                              DWORD* result, DWORD flags);
SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE object);
