/*
 * Works an RSA token through its PKCS#11 module: finds and stores certificates, makes key pairs,
 * signs and decrypts. The public methods translate wide texts into bytes and Cryptoki failures
 * into the repository's own exceptions, and leave the token calls to an implementation object that
 * holds module, initialisation share, slot and session. Copies share that object, so a logout
 * through one copy ends the session for the others too. A private key leaves here as a KeyRef
 * around an object handle and is unwrapped again by keyHandle when it is used to sign or decrypt.
 * Signatures, including the test signatures that match a key to a certificate, run through
 * signWithMechanism.
 */
#include "signer/HardwareRepository.h"

#include "OpenSslPtr.h"
#include "QuoriLog.h"
#include "Utf8Wide.h"
#include "signer/BaseException.h"
#include "signer/CertificateAdditionException.h"
#include "signer/CertificateNotFoundException.h"
#include "signer/CertificateSearchingException.h"
#include "signer/CryptoLibrary.h"
#include "signer/HardwareException.h"
#include "signer/InitializationException.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/MemoryDeviceFullException.h"
#include "signer/Pkcs11Call.h"
#include "signer/Pkcs11Initialization.h"
#include "signer/Pkcs11Module.h"
#include "signer/Pkcs11ObjectSearch.h"
#include "signer/Pkcs11Session.h"
#include "signer/RepositoryAccessException.h"
#include "signer/SignatureException.h"
#include "signer/StoreMask.h"

#include "SecretWipe.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace quori::signer {

// Read at the start of each signData call, so a change also reaches repositories that already
// exist. signHash does not look at it.
bool tokenHashing = false;

namespace {

// The most objects one search hands out before it is ended.
constexpr std::size_t kMaxObjectsPerSearch = 10000;

using Then = Repository::Then;
using X509SigPtr = OpenSslPtr<X509_SIG, X509_SIG_free>;

// What this repository hands out as a key: the token's handle of a private-key object.
class HardwareKeyRef : public KeyObject {
 public:
  // Keeps neither the session nor the module alive: the handle is a plain number that means
  // something only to the token that gave it.
  explicit HardwareKeyRef(CK_OBJECT_HANDLE handle) : handle(handle) {}
  const CK_OBJECT_HANDLE handle;
};

// The cast gives null both for a null key and for a key object of another repository type, so
// either one ends in the exception and never reaches the token as a handle.
CK_OBJECT_HANDLE keyHandle(const KeyRef& key) {
  const auto* object = dynamic_cast<const HardwareKeyRef*>(key.get());
  if (object == nullptr) throw SignatureException("The key does not belong to this token");
  return object->handle;
}

// An attribute holds a pointer to its value, so this needs an address that stays valid for as long
// as any template that uses it.
const CK_BBOOL kTrue = CK_TRUE;

// Borrows value: it must stay alive and unmoved until the Cryptoki call that takes the attribute
// has returned. The cast is needed because CK_ATTRIBUTE has a non-const pointer even for templates
// that are merely read.
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
  return {type, const_cast<void*>(value), length};
}

// Integer attributes are CK_ULONG (8 bytes on 64-bit Linux): a token refuses,
// or matches nothing with, any other size.
CK_ATTRIBUTE ulongAttribute(CK_ATTRIBUTE_TYPE type, const CK_ULONG& value) {
  // Stores the address of the caller's variable. A constant passed directly would bind to a
  // temporary that is gone by the time of the call, which is why callers first put values such as
  // CKO_PRIVATE_KEY into a named CK_ULONG.
  return attribute(type, &value, sizeof value);
}

CK_ATTRIBUTE trueAttribute(CK_ATTRIBUTE_TYPE type) { return attribute(type, &kTrue, sizeof kTrue); }

// An empty vector may have a null data pointer. An empty value, such as the CKA_ID of a CA
// certificate, is therefore sent as a valid pointer with length 0; the byte is static so that the
// pointer outlives this function.
CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, const void* bytes, std::size_t length) {
  static const unsigned char nothing = 0;
  return attribute(type, length ? bytes : &nothing, static_cast<CK_ULONG>(length));
}

// Points into value's own buffer, so value must not be resized or destroyed before the call. The
// text form below has the same condition.
CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  return bytesAttribute(type, value.data(), value.size());
}

CK_ATTRIBUTE textAttribute(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  return bytesAttribute(type, value.data(), value.size());
}

// Wide texts from the commands carry the bytes the user typed, one to a
// character (a widening through plain char gives the bytes above 0x7F as
// negative values); those bytes are what the token gets. A text with
// characters beyond one byte is real wide text and goes as UTF-8. The room is
// taken up front, so that no growing leaves a copy of a PIN behind.
void narrowInto(const std::wstring& text, std::string& out) {
  out.clear();
  // Four bytes is the longest UTF-8 form of one character, so a text of 8 characters reserves 32
  // bytes and neither branch below has to reallocate.
  out.reserve(text.size() * 4);
  // One character outside the range sends the whole text as UTF-8; the two forms are never mixed
  // in one result.
  const bool bytewise =
      std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= -0x80 && c <= 0xFF; });
  if (bytewise) {
    // Both widenings of a byte give the same byte back: 0xE9 widened through signed char is -23,
    // and the cast to unsigned char turns -23 as well as 233 into 0xE9.
    for (wchar_t c : text) out += static_cast<char>(static_cast<unsigned char>(c));
    return;
  }
  // This intermediate copy may be a PIN, so it is wiped once its bytes are in out.
  std::string utf8 = wideToUtf8(text);
  out.append(utf8);
  QuorivaneLibrary::wipeSecret(utf8);
}

// For texts that need no wiping, such as labels and paths. login calls narrowInto directly,
// because it has to own the buffer it wipes.
std::string narrow(const std::wstring& text) {
  std::string out;
  narrowInto(text, out);
  return out;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::string other(b);
  // The sizes are compared first because std::equal takes the length from a alone and would read
  // past the end of a shorter other.
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           // toupper is undefined for negative values other than EOF, which a plain char above
           // 0x7F can be; hence the casts.
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The token's hash-and-sign mechanism for a digest name, compared ignoring case.
CK_MECHANISM_TYPE hashMechanism(const std::string& name) {
  static const struct {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
  } mechanisms[] = {{"MD2", CKM_MD2_RSA_PKCS},       {"MD5", CKM_MD5_RSA_PKCS},
                    {"SHA1", CKM_SHA1_RSA_PKCS},     {"SHA256", CKM_SHA256_RSA_PKCS},
                    {"SHA384", CKM_SHA384_RSA_PKCS}, {"SHA512", CKM_SHA512_RSA_PKCS}};
  // The whole name has to match: "sha256" finds SHA256, while "SHA-256" or an empty name falls
  // through to the exception.
  for (const auto& entry : mechanisms) {
    if (equalsIgnoringCase(name, entry.name)) return entry.mechanism;
  }
  throw BaseException("Digest algorithm unknown");
}

// The DER DigestInfo of a digest: the algorithm's identifier with NULL
// parameters, as RFC 8017 writes it and OpenSSL and the other backends expect,
// then the digest as an OCTET STRING.
Bytes buildDigestInfo(const Bytes& digest, const std::string& hashName) {
  initializeCryptoLibrary();
  // The lookup also gives null for an empty name, so callers that want bytes signed as they are
  // must not come here; signOnToken branches off before.
  const EVP_MD* md = EVP_get_digestbyname(hashName.c_str());
  if (md == nullptr) throw SignatureException("Invalid option for hash");
  X509SigPtr info(X509_SIG_new());
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  // The two pointers lead into info, which goes on owning what they point to, so they are not
  // freed separately. If the allocation failed they stay null and the chain below yields -1.
  if (info) X509_SIG_getm(info.get(), &algorithm, &value);
  unsigned char* der = nullptr;
  // The conditions run from left to right and stop at the first failure, so the structure is
  // encoded only when it is completely filled. With der null, i2d_X509_SIG allocates the output
  // itself. A 32-byte SHA-256 digest gives 51 bytes: 19 of headers and identifier, then the
  // digest.
  const int length =
      algorithm != nullptr && value != nullptr &&
              X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) ==
                  1 &&
              ASN1_OCTET_STRING_set(value, digest.data(), static_cast<int>(digest.size())) == 1
          ? i2d_X509_SIG(info.get(), &der)
          : -1;
  if (length <= 0) {
    // OpenSSL keeps errors in a queue per thread; what is left there could be taken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    throw BaseException("Cannot convert signature struct in DER (i2d_X509_SIG)");
  }
  // Takes the buffer over before the copy is made, so that it is freed even if the copy throws.
  OpenSslBytesPtr owner(der);
  return Bytes(der, der + length);
}

// Its 20 bytes serve as the CKA_ID of a new key pair, a name derived from the modulus.
Bytes sha1(const Bytes& data) {
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), digest.data());
  return digest;
}

// The second half of a started single-part operation (C_Sign, C_Decrypt):
// one call for the length of the output, one for the output itself. call
// makes one of them (a PKCS11_CALL), given the output buffer and its size.
template <typename Call>
Bytes runSizedOperation(const Call& call) {
  // With a null output Cryptoki reports the length and leaves the operation active; the second
  // call produces the output and ends it.
  CK_ULONG size = 0;
  call(nullptr, &size);
  Bytes output(size);
  call(output.data(), &size);
  // The first length may be an upper bound. Decrypting 32 bytes with a 2048-bit key may announce
  // 256 and then deliver 32, and the unused tail must go. The minimum keeps a larger reported size
  // from growing the result with bytes the token never wrote.
  output.resize(std::min<std::size_t>(output.size(), size));
  return output;
}

// The label a certificate gets on the token: its holder's display name and
// its validity, "NAME (dd/mm/yyyy ~ dd/mm/yyyy)".
std::string tokenLabel(const Certificate& certificate) {
  // installCertificate gives this same text to the certificate object and to its private key, so
  // both show up under one name.
  const auto detail = certificate.getDetail();
  return detail->subjectName + " (" + detail->validity.formatBegin("%d/%m/%Y") + " ~ " +
         detail->validity.formatEnd("%d/%m/%Y") + ")";
}

}  // namespace

// The module, this repository's share of its initialisation, the slot and the
// session. Members go in reverse order: the session is closed before the
// share is given back.
class HardwareRepository::HardwareRepositoryImpl {
 public:
  using ObjectVisitor = std::function<Then(CK_OBJECT_HANDLE)>;

  explicit HardwareRepositoryImpl(const std::string& modulePath);

  void login(std::string& pin);
  void logout();
  int getRsaKeySizeClass();

  void findObjectsOfClass(CK_OBJECT_CLASS objectClass, const ObjectVisitor& visitor);
  Bytes readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
  void setAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE attribute);
  RsaPublicKeyParts readKeyObjectParts(CK_OBJECT_HANDLE object);
  CK_OBJECT_HANDLE findPrivateKeyObject(const RsaPublicKeyParts& parts);
  void createCertificateObject(const Certificate& certificate, const std::string& label,
                               const Bytes& keyId);
  GeneratedKeyPair generateKeyPair(const std::string& label, unsigned keyBits);

  Bytes signOnToken(const std::string& hashName, const Bytes& data, CK_OBJECT_HANDLE key);
  Bytes signWithTokenHashing(const std::string& hashName, const Bytes& data, CK_OBJECT_HANDLE key);
  Bytes decryptOnToken(const Bytes& data, CK_OBJECT_HANDLE key);

 private:
  CK_SLOT_ID firstSlotWithToken();
  CK_OBJECT_HANDLE findPrivateKeyByAttributes(const RsaPublicKeyParts& parts);
  CK_OBJECT_HANDLE findPrivateKeyBySignature(const RsaPublicKeyParts& parts);
  Bytes signWithMechanism(CK_MECHANISM_TYPE mechanismType, const Bytes& data, CK_OBJECT_HANDLE key);
  void destroyQuietly(CK_OBJECT_HANDLE object) noexcept;

  Pkcs11Module module_;
  Pkcs11Initialization initialization_;
  // Kept beside the session because C_GetMechanismInfo asks by slot. It is 0 until the constructor
  // has found a slot.
  CK_SLOT_ID slotId_ = 0;
  Pkcs11Session session_;
};

HardwareRepository::HardwareRepositoryImpl::HardwareRepositoryImpl(const std::string& modulePath)
    : module_(loadPkcs11Module(modulePath)) {  // "Module not loaded" reaches the caller as it is
  try {
    // The order is fixed: slots can be listed only after initialisation, and a session needs the
    // slot.
    initialization_ = Pkcs11Initialization(module_);
    slotId_ = firstSlotWithToken();
    session_ = Pkcs11Session(module_, slotId_);
  } catch (const std::exception& e) {
    // Undone in the same order as in logout, the session before the share of the module, whichever
    // of the three steps failed.
    session_.close();
    initialization_.release();
    throw InitializationException(e.what());
  }
}

CK_SLOT_ID HardwareRepository::HardwareRepositoryImpl::firstSlotWithToken() {
  // A token inserted between the two calls makes the list longer: ask again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // CK_TRUE limits the list to slots with a token in them. The call without a buffer only sets
    // the count.
    CK_ULONG count = 0;
    PKCS11_CALL(GetSlotList, CK_TRUE, nullptr, &count);
    if (count == 0) throw BaseException("No Slots Found");
    std::vector<CK_SLOT_ID> slots(count);
    // This one code is returned instead of thrown. If the count was 1 and a second token arrives,
    // the buffer of one is too small and the loop starts over with a fresh count.
    const CK_RV rv =
        PKCS11_CALL_ACCEPTING(CKR_BUFFER_TOO_SMALL, GetSlotList, CK_TRUE, slots.data(), &count);
    if (rv == CKR_BUFFER_TOO_SMALL) continue;
    // A token pulled out between the calls can leave the list empty, and slots[0] would then be
    // the vector's initial 0, not a slot the module named.
    if (count == 0) throw BaseException("No Slots Found");
    return slots[0];
  }
  // Three lists in a row outgrew their buffers, so the module's last answer becomes the failure.
  failCryptokiCall(CKR_BUFFER_TOO_SMALL, PKCS11_SITE(GetSlotList));
}

void HardwareRepository::HardwareRepositoryImpl::login(std::string& pin) {
  // The length is passed explicitly, with no terminator needed. Cryptoki keeps the login state per
  // token for the whole application, so another session of this process can be the reason for
  // "already logged in". Wiping pin is left to the caller.
  PKCS11_CALL_ACCEPTING(CKR_USER_ALREADY_LOGGED_IN, Login, session_, CKU_USER,
                        reinterpret_cast<CK_UTF8CHAR*>(pin.data()),
                        static_cast<CK_ULONG>(pin.size()));
}

void HardwareRepository::HardwareRepositoryImpl::logout() {
  // Holds the failure back until the session and the share are gone; throwing at once would skip
  // both.
  std::optional<HardwareException> failure;
  try {
    PKCS11_CALL(Logout, session_);
  } catch (const HardwareException& e) {
    failure = e;
  }
  session_.close();
  initialization_.release();
  if (failure) throw *failure;
}

// The session handle is fetched only for its check and then dropped: C_GetMechanismInfo takes a
// slot and would not notice a closed session. The call site passed along makes such a failure name
// this function.
int HardwareRepository::HardwareRepositoryImpl::getRsaKeySizeClass() {
  // The module may be finalised once the session is gone.
  session_.handle(PKCS11_SITE(GetMechanismInfo));
  CK_MECHANISM_INFO info{};
  PKCS11_CALL(GetMechanismInfo, slotId_, CKM_RSA_PKCS, &info);
  // For RSA mechanisms the size is in bits. A largest key of 4096 gives 2, one of 2047 still gives
  // 1, and 512 gives 0.
  if (info.ulMaxKeySize >= 2048) return 2;
  if (info.ulMaxKeySize >= 1024) return 1;
  return 0;
}

void HardwareRepository::HardwareRepositoryImpl::findObjectsOfClass(CK_OBJECT_CLASS objectClass,
                                                                    const ObjectVisitor& visitor) {
  // The search ends before the visitor runs: the visitor may use the token.
  // A module that never says it is done is stopped after kMaxObjectsPerSearch
  // objects; an object handed out again is visited once.
  std::vector<CK_OBJECT_HANDLE> objects;
  {
    // The attribute points at the by-value parameter, which lives until this method returns.
    CK_ATTRIBUTE search[] = {ulongAttribute(CKA_CLASS, objectClass)};
    Pkcs11ObjectSearch found(module_, session_.handle(PKCS11_SITE(FindObjectsInit)), search, 1);
    // The set recognises repeated handles, while the vector keeps the order in which the token
    // gave them.
    std::set<CK_OBJECT_HANDLE> seen;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    std::size_t handedOut = 0;
    while (found.next(object)) {
      if (seen.insert(object).second) objects.push_back(object);
      // Counts repeats as well, so a module that returns the same handle forever is stopped too.
      if (++handedOut == kMaxObjectsPerSearch) {
        logInfo("PKCS#11 search stopped after %v objects", static_cast<long long>(handedOut));
        break;
      }
    }
    // A session holds one search at a time; a visitor starting its own while this one was open
    // would be refused.
    found.finish();
  }
  for (const CK_OBJECT_HANDLE object : objects) {
    if (visitor(object) == Then::STOP) break;
  }
}

Bytes HardwareRepository::HardwareRepositoryImpl::readAttribute(CK_OBJECT_HANDLE object,
                                                                CK_ATTRIBUTE_TYPE type) {
  // A null pValue asks for the length alone, which the call writes into ulValueLen.
  CK_ATTRIBUTE value{type, nullptr, 0};
  PKCS11_CALL(GetAttributeValue, session_, object, &value, 1);
  // The marker is the largest CK_ULONG; taken as a length it would ask for an impossible
  // allocation below.
  if (value.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    failCryptokiCall(CKR_ATTRIBUTE_TYPE_INVALID, PKCS11_SITE(GetAttributeValue));
  }
  Bytes bytes(value.ulValueLen);
  // A present but empty attribute is a valid result. There is nothing to fetch, and the null data
  // pointer of an empty vector would only ask for the length again.
  if (bytes.empty()) return bytes;
  value.pValue = bytes.data();
  PKCS11_CALL(GetAttributeValue, session_, object, &value, 1);
  bytes.resize(std::min<std::size_t>(bytes.size(), value.ulValueLen));
  return bytes;
}

// The attribute is taken by value because the call wants a non-const pointer. Changing an object
// stored on the token needs a read-write session.
void HardwareRepository::HardwareRepositoryImpl::setAttribute(CK_OBJECT_HANDLE object,
                                                              CK_ATTRIBUTE attribute) {
  PKCS11_CALL(SetAttributeValue, session_, object, &attribute, 1);
}

RsaPublicKeyParts HardwareRepository::HardwareRepositoryImpl::readKeyObjectParts(
    CK_OBJECT_HANDLE object) {
  // Asks for the three attributes together, so a key without a modulus, such as an elliptic curve
  // key, fails as a whole; installCertificate counts on that to skip it.
  CK_ATTRIBUTE parts[] = {
      {CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}, {CKA_ID, nullptr, 0}};
  PKCS11_CALL(GetAttributeValue, session_, object, parts, 3);
  RsaPublicKeyParts result;
  // Runs parallel to parts: entry i receives the value of attribute i, so the two lists must keep
  // the same order.
  Bytes* values[] = {&result.modulus, &result.exponent, &result.keyId};
  for (int i = 0; i < 3; ++i) {
    if (parts[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      failCryptokiCall(CKR_ATTRIBUTE_TYPE_INVALID, PKCS11_SITE(GetAttributeValue));
    }
    // Resized before its address is taken, since resizing can move the buffer. An object with an
    // empty CKA_ID gets a null pointer and ends up with an empty keyId.
    values[i]->resize(parts[i].ulValueLen);
    parts[i].pValue = values[i]->empty() ? nullptr : values[i]->data();
  }
  PKCS11_CALL(GetAttributeValue, session_, object, parts, 3);
  for (int i = 0; i < 3; ++i)
    values[i]->resize(std::min<std::size_t>(values[i]->size(), parts[i].ulValueLen));
  return result;
}

CK_OBJECT_HANDLE HardwareRepository::HardwareRepositoryImpl::findPrivateKeyObject(
    const RsaPublicKeyParts& parts) {
  // The attribute search costs one query, the signature search one private-key operation for each
  // key tried, so the cheap one goes first. CK_INVALID_HANDLE from both means the key is not
  // there.
  const CK_OBJECT_HANDLE byAttributes = findPrivateKeyByAttributes(parts);
  if (byAttributes != CK_INVALID_HANDLE) return byAttributes;
  return findPrivateKeyBySignature(parts);
}

CK_OBJECT_HANDLE HardwareRepository::HardwareRepositoryImpl::findPrivateKeyByAttributes(
    const RsaPublicKeyParts& parts) {
  try {
    const CK_ULONG privateKeyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {ulongAttribute(CKA_CLASS, privateKeyClass),
                             bytesAttribute(CKA_MODULUS, parts.modulus),
                             bytesAttribute(CKA_PUBLIC_EXPONENT, parts.exponent)};
    Pkcs11ObjectSearch found(module_, session_.handle(PKCS11_SITE(FindObjectsInit)), search, 3);
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // The handle counts only when next reported an object; it is reset in case the failed step
    // changed it.
    if (!found.next(object)) object = CK_INVALID_HANDLE;
    found.finish();
    return object;
  } catch (const std::exception&) {
    // Other failures land here too. A closed session, for example, is reported by the second
    // search, which asks for the session again.
    return CK_INVALID_HANDLE;  // a token that cannot search by these attributes: try the signatures
  }
}

// Each private key signs a random SHA-256 digest; the key whose signature
// the certificate's public key opens to exactly the DigestInfo sent is the one.
// A key that cannot make such a signature (another algorithm, no signing
// allowed) is not it.
CK_OBJECT_HANDLE HardwareRepository::HardwareRepositoryImpl::findPrivateKeyBySignature(
    const RsaPublicKeyParts& parts) {
  // A fresh random digest for each search; a signature that opens to it must have been made over
  // it by the matching key.
  Bytes digest(SHA256_DIGEST_LENGTH);
  if (RAND_bytes(digest.data(), static_cast<int>(digest.size())) != 1) {
    ERR_clear_error();
    throw BaseException("Cannot draw random bytes (RAND_bytes)");
  }
  const Bytes digestInfo = buildDigestInfo(digest, "SHA256");
  CK_OBJECT_HANDLE match = CK_INVALID_HANDLE;
  findObjectsOfClass(CKO_PRIVATE_KEY, [&](CK_OBJECT_HANDLE key) {
    Bytes signature;
    try {
      signature = signWithMechanism(CKM_RSA_PKCS, digestInfo, key);
    } catch (const SignatureException&) {
      // signWithMechanism turns a HardwareException into this type, so a refusal by one key moves
      // on to the next. Other exceptions end the search.
      return Then::CONTINUE;
    }
    // The empty digest name goes with bytes that already are a complete DigestInfo, the same
    // convention as in signOnToken.
    if (!verifyRsaPkcs1Signature(parts, signature, "", digestInfo)) return Then::CONTINUE;
    match = key;
    return Then::STOP;
  });
  return match;
}

void HardwareRepository::HardwareRepositoryImpl::createCertificateObject(
    const Certificate& certificate, const std::string& label, const Bytes& keyId) {
  // These constants and the two byte strings below are named locals because the template keeps
  // their addresses until C_CreateObject returns.
  const CK_ULONG certificateClass = CKO_CERTIFICATE, certificateType = CKC_X_509;
  const Bytes der = certificate.toDer();
  const Bytes subject = certificate.getSubjectDer();
  // CKA_TOKEN makes the object permanent; without it the certificate would vanish with the
  // session.
  CK_ATTRIBUTE object[] = {ulongAttribute(CKA_CLASS, certificateClass),
                           ulongAttribute(CKA_CERTIFICATE_TYPE, certificateType),
                           trueAttribute(CKA_TOKEN),
                           textAttribute(CKA_LABEL, label),
                           bytesAttribute(CKA_VALUE, der),
                           bytesAttribute(CKA_SUBJECT, subject),
                           bytesAttribute(CKA_ID, keyId)};
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  // The 7 is the number of entries in the template above and has to change with it.
  PKCS11_CALL(CreateObject, session_, object, 7, &handle);
}

GeneratedKeyPair HardwareRepository::HardwareRepositoryImpl::generateKeyPair(
    const std::string& label, unsigned keyBits) {
  const CK_ULONG publicKeyClass = CKO_PUBLIC_KEY, privateKeyClass = CKO_PRIVATE_KEY,
                 keyType = CKK_RSA;
  // Widened into a CK_ULONG of its own, because the attribute is sent with the size of that type
  // and an unsigned is usually shorter.
  const CK_ULONG modulusBits = keyBits;
  // The exponent 65537 as a big-endian number: 1 * 65536 + 0 * 256 + 1.
  const Bytes publicExponent = {0x01, 0x00, 0x01};
  CK_ATTRIBUTE publicTemplate[] = {ulongAttribute(CKA_CLASS, publicKeyClass),
                                   textAttribute(CKA_LABEL, label),
                                   trueAttribute(CKA_TOKEN),
                                   trueAttribute(CKA_ENCRYPT),
                                   trueAttribute(CKA_VERIFY),
                                   trueAttribute(CKA_WRAP),
                                   ulongAttribute(CKA_MODULUS_BITS, modulusBits),
                                   bytesAttribute(CKA_PUBLIC_EXPONENT, publicExponent),
                                   ulongAttribute(CKA_KEY_TYPE, keyType)};
  // CKA_PRIVATE hides the key until the user has logged in, and CKA_SENSITIVE keeps its secret
  // parts from being read out in plain form. Modulus size and exponent stand in the public
  // template alone; the token fills in the private key's numbers itself.
  CK_ATTRIBUTE privateTemplate[] = {ulongAttribute(CKA_CLASS, privateKeyClass),
                                    textAttribute(CKA_LABEL, label),
                                    trueAttribute(CKA_TOKEN),
                                    trueAttribute(CKA_PRIVATE),
                                    trueAttribute(CKA_SENSITIVE),
                                    trueAttribute(CKA_DECRYPT),
                                    trueAttribute(CKA_SIGN),
                                    trueAttribute(CKA_UNWRAP),
                                    ulongAttribute(CKA_KEY_TYPE, keyType)};
  // Counted from the arrays, so an attribute added to a template is sent without further change.
  const CK_ULONG publicCount = sizeof publicTemplate / sizeof publicTemplate[0];
  const CK_ULONG privateCount = sizeof privateTemplate / sizeof privateTemplate[0];
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  PKCS11_CALL(GenerateKeyPair, session_, &mechanism, publicTemplate, publicCount, privateTemplate,
              privateCount, &publicKey, &privateKey);

  // The identifier that ties the two keys and, later, the certificate together
  // comes from the key itself, so that no two key pairs share it.
  try {
    // CKA_ID cannot be part of the templates, as the modulus it is hashed from exists only after
    // generation.
    const Bytes keyId = sha1(readAttribute(publicKey, CKA_MODULUS));
    setAttribute(publicKey, bytesAttribute(CKA_ID, keyId));
    setAttribute(privateKey, bytesAttribute(CKA_ID, keyId));
    GeneratedKeyPair pair;
    // Read back after CKA_ID was set, so the caller gets the identifier the token really holds.
    // The cast fills just the public part of the pair.
    static_cast<RsaPublicKeyParts&>(pair) = readKeyObjectParts(publicKey);
    pair.privateKey = std::make_shared<HardwareKeyRef>(privateKey);
    return pair;
  } catch (...) {
    // No half-made key pair stays on the token.
    destroyQuietly(privateKey);
    destroyQuietly(publicKey);
    // Passes on the original exception; destroyQuietly lets none of its own get in the way.
    throw;
  }
}

void HardwareRepository::HardwareRepositoryImpl::destroyQuietly(CK_OBJECT_HANDLE object) noexcept {
  // An exception leaving this noexcept method would end the process, in the middle of
  // generateKeyPair's clean-up.
  try {
    PKCS11_CALL_IGNORING_RESULT(DestroyObject, session_, object);
  } catch (const std::exception&) {
    // nothing more to do
  }
}

Bytes HardwareRepository::HardwareRepositoryImpl::signOnToken(const std::string& hashName,
                                                              const Bytes& data,
                                                              CK_OBJECT_HANDLE key) {
  // CKM_RSA_PKCS pads and signs what it is given, without hashing or naming an algorithm. With an
  // empty name the caller's bytes must therefore already be in their final form.
  if (hashName.empty()) return signWithMechanism(CKM_RSA_PKCS, data, key);
  // Here data is the digest, not the message: 32 bytes with "SHA256" reach the token as a 51-byte
  // DigestInfo.
  return signWithMechanism(CKM_RSA_PKCS, buildDigestInfo(data, hashName), key);
}

Bytes HardwareRepository::HardwareRepositoryImpl::signWithTokenHashing(const std::string& hashName,
                                                                       const Bytes& data,
                                                                       CK_OBJECT_HANDLE key) {
  // Here data is the whole message; the mechanism hashes it and builds the DigestInfo on the
  // token.
  return signWithMechanism(hashMechanism(hashName), data, key);
}

Bytes HardwareRepository::HardwareRepositoryImpl::signWithMechanism(CK_MECHANISM_TYPE mechanismType,
                                                                    const Bytes& data,
                                                                    CK_OBJECT_HANDLE key) {
  try {
    // Fetched once, so that starting and finishing the operation use the same session; a closed
    // session fails here before anything is started.
    const CK_SESSION_HANDLE session = session_.handle(PKCS11_SITE(SignInit));
    // An operation started on a module that cannot finish it would stay open.
    if (!module_.C_Sign.available()) failMissingEntryPoint(PKCS11_SITE(Sign));
    CK_MECHANISM mechanism{mechanismType, nullptr, 0};
    PKCS11_CALL(SignInit, session, &mechanism, key);
    // Cryptoki declares its input non-const although it only reads it.
    auto* input = const_cast<CK_BYTE*>(data.data());
    // Runs twice, for the length and for the signature, both times with the same input.
    return runSizedOperation([&](CK_BYTE* output, CK_ULONG* size) {
      PKCS11_CALL(Sign, session, input, static_cast<CK_ULONG>(data.size()), output, size);
    });
  } catch (const HardwareException& e) {
    // findPrivateKeyBySignature relies on this translation to skip keys that cannot sign.
    throw SignatureException(e.what());
  }
}

Bytes HardwareRepository::HardwareRepositoryImpl::decryptOnToken(const Bytes& data,
                                                                 CK_OBJECT_HANDLE key) {
  try {
    const CK_SESSION_HANDLE session = session_.handle(PKCS11_SITE(DecryptInit));
    if (!module_.C_Decrypt.available()) failMissingEntryPoint(PKCS11_SITE(Decrypt));
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    PKCS11_CALL(DecryptInit, session, &mechanism, key);
    auto* input = const_cast<CK_BYTE*>(data.data());
    // The token removes the padding, so the plaintext is shorter than the key's modulus and the
    // length of the first call is often too large; runSizedOperation cuts the rest off.
    return runSizedOperation([&](CK_BYTE* output, CK_ULONG* size) {
      PKCS11_CALL(Decrypt, session, input, static_cast<CK_ULONG>(data.size()), output, size);
    });
  } catch (const HardwareException& e) {
    throw SignatureException(e.what());
  }
}

// ------------------------------------------------------------------ repository

HardwareRepository::HardwareRepository(const std::string& modulePath)
    : impl_(std::make_shared<HardwareRepositoryImpl>(modulePath)) {}

HardwareRepository::HardwareRepository(const std::wstring& modulePath)
    : HardwareRepository(narrow(modulePath)) {}

HardwareRepository::~HardwareRepository() = default;

std::unique_ptr<Repository> HardwareRepository::clone() const {
  return std::make_unique<HardwareRepository>(*this);
}

void HardwareRepository::login(const std::wstring& pin) {
  // Declared outside the try block so that each way out, success or either handler, can wipe it.
  std::string narrowPin;
  try {
    narrowInto(pin, narrowPin);
    impl_->login(narrowPin);
  } catch (const HardwareException& e) {
    QuorivaneLibrary::wipeSecret(narrowPin);
    throw RepositoryAccessException(e.what());
  } catch (...) {
    // Covers failures that are no HardwareException, such as one from the conversion, which pass
    // on unchanged once the PIN is gone.
    QuorivaneLibrary::wipeSecret(narrowPin);
    throw;
  }
  QuorivaneLibrary::wipeSecret(narrowPin);
}

void HardwareRepository::logout() {
  try {
    impl_->logout();
  } catch (const HardwareException& e) {
    throw RepositoryAccessException(e.what());
  }
}

void HardwareRepository::enumerateCertificates(unsigned mask, const Callback& callback) {
  try {
    impl_->findObjectsOfClass(CKO_CERTIFICATE, [&](CK_OBJECT_HANDLE object) {
      // Stands outside the inner try: an object that cannot be read ends the enumeration, while
      // one that is read but not decodable is skipped.
      const Bytes der = impl_->readAttribute(object, CKA_VALUE);
      std::optional<Certificate> certificate;
      // Guards the decoding alone. The callback runs after it, so an exception from the callback
      // is not mistaken for a bad certificate.
      try {
        certificate.emplace(der.data(), der.size());
      } catch (const std::exception& e) {
        // One object the token holds in a form we cannot read does not hide the others.
        logInfo("PKCS#11 certificate object skipped, not decodable: %v", e.what());
        return Then::CONTINUE;
      }
      if (!matchesStoreMask(*certificate, mask)) return Then::CONTINUE;
      return callback(*certificate);
    });
  } catch (const CertificateSearchingException&) {
    // Rethrown as it is, because the handler below would otherwise catch it and wrap its text a
    // second time.
    throw;
  } catch (const std::exception& e) {
    // Also catches what the callback throws, so a caller sees its own standard exceptions as this
    // type, with the text kept.
    throw CertificateSearchingException(e.what());
  }
}

KeyRef HardwareRepository::getPrivateKey(const Certificate& certificate) {
  std::optional<Certificate> onToken;
  try {
    onToken = findByFingerprint(certificate.getFingerprint());
  } catch (const CertificateNotFoundException&) {
    throw SignatureException("Certificate not found in this hardware");
  }
  // The public key comes from the token's copy of the certificate, which the fingerprint has tied
  // to the one passed in.
  const CK_OBJECT_HANDLE key = impl_->findPrivateKeyObject(onToken->getPublicKey());
  if (key == CK_INVALID_HANDLE)
    throw SignatureException("No Private Key found for this certificate");
  return std::make_shared<HardwareKeyRef>(key);
}

Bytes HardwareRepository::signData(const Bytes& data, const KeyRef& key,
                                   const std::string& digestName) {
  // Takes the message itself and accepts just the digest names listed in hashMechanism; others
  // throw before the token is asked.
  if (tokenHashing) return impl_->signWithTokenHashing(digestName, data, keyHandle(key));
  return Repository::signData(data, key, digestName);
}

Bytes HardwareRepository::signHash(const std::string& digestName, const Bytes& digest,
                                   const KeyRef& key) {
  return impl_->signOnToken(digestName, digest, keyHandle(key));
}

Bytes HardwareRepository::decryptWithKey(const Bytes& ciphertext, const KeyRef& key) {
  return impl_->decryptOnToken(ciphertext, keyHandle(key));
}

GeneratedKeyPair HardwareRepository::generateKeyPair(const std::wstring& label, unsigned keyBits) {
  try {
    return impl_->generateKeyPair(narrow(label), keyBits);
  } catch (const HardwareException& e) {
    // This handler has to stand before the one for std::exception, its base class, or a full token
    // could not be told from other failures.
    if (e.returnValue() == CKR_DEVICE_MEMORY) throw MemoryDeviceFullException(e.what());
    throw KeyPairGenerationException(e.what());
  } catch (const std::exception& e) {
    throw KeyPairGenerationException(e.what());
  }
}

bool HardwareRepository::installCertificate(const Certificate& certificate) {
  try {
    bool present = false;
    enumerateCertificates(STORE_ALL, [&](const Certificate& onToken) {
      // Overwritten for each certificate, yet a match cannot be lost, since true stops the
      // enumeration at once.
      present = onToken == certificate;
      return present ? Then::STOP : Then::CONTINUE;
    });
    if (present) return false;

    const std::string label = tokenLabel(certificate);
    Bytes keyId;  // stays empty for a CA certificate
    if (!isCaLike(certificate)) {
      const RsaPublicKeyParts parts = certificate.getPublicKey();
      bool publicKeyFound = false;
      impl_->findObjectsOfClass(CKO_PUBLIC_KEY, [&](CK_OBJECT_HANDLE object) {
        RsaPublicKeyParts candidate;
        try {
          // Reads modulus, exponent and identifier together, so a match already brings the CKA_ID
          // that the certificate needs.
          candidate = impl_->readKeyObjectParts(object);
        } catch (const HardwareException&) {
          return Then::CONTINUE;  // not an RSA key
        }
        if (candidate != parts) return Then::CONTINUE;
        keyId = candidate.keyId;
        publicKeyFound = true;
        return Then::STOP;
      });
      // Searched even when the public key was found, because a public key on the token does not
      // prove that the private one is there. This comes before the first write, so a missing key
      // leaves the token unchanged.
      const CK_OBJECT_HANDLE privateKey = impl_->findPrivateKeyObject(parts);
      // A user's certificate without its key on the token could sign nothing.
      if (privateKey == CK_INVALID_HANDLE)
        throw BaseException("No Private Key found for this certificate");
      // A key brought to the token without its public half still pairs with
      // the certificate through its own identifier.
      if (!publicKeyFound) keyId = impl_->readAttribute(privateKey, CKA_ID);
      impl_->setAttribute(privateKey, textAttribute(CKA_LABEL, label));
    }
    // Written last, once the identifier that links it to the key is known.
    impl_->createCertificateObject(certificate, label, keyId);
    return true;
  } catch (const HardwareException& e) {
    // A full token gets its own exception here as well, whether the label or the certificate
    // object no longer fitted.
    if (e.returnValue() == CKR_DEVICE_MEMORY) throw MemoryDeviceFullException(e.what());
    throw CertificateAdditionException(e.what());
  } catch (const std::exception& e) {
    throw CertificateAdditionException(e.what());
  }
}

int HardwareRepository::getRsaKeySizeClass() { return impl_->getRsaKeySizeClass(); }

}  // namespace quori::signer
