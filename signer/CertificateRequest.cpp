// The PKCS#10 request builder of every repository: the name and the extensions
// are built and checked first, then the backend generates the key pair and
// signs the request information, so the private key never leaves its store.
#include "signer/CertificateRequest.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <utility>

#include "OpenSslPtr.h"
#include "signer/Base64Text.h"
#include "signer/KeyPairGenerationException.h"
#include "signer/Repository.h"
#include "signer/RsaPublicKeyParts.h"
#include "signer/SignatureException.h"

#ifndef QUORI_CSR_DEFAULT_ORGANIZATION
#error "QUORI_CSR_DEFAULT_ORGANIZATION must name the default organisation of requests"
#endif
#ifndef QUORI_CSR_DEFAULT_COMMON_NAME
#error "QUORI_CSR_DEFAULT_COMMON_NAME must name the default common name of requests"
#endif

namespace quori::signer {

const char* const kInvalidKeyLength = "Invalid Key Length";

namespace {

using X509ReqPtr = OpenSslPtr<X509_REQ, X509_REQ_free>;
using ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using GeneralNamePtr = OpenSslPtr<GENERAL_NAME, GENERAL_NAME_free>;
using Asn1StringPtr = OpenSslPtr<ASN1_STRING, ASN1_STRING_free>;
using Asn1TypePtr = OpenSslPtr<ASN1_TYPE, ASN1_TYPE_free>;
using AlgorithmPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
inline void freeExtensions(STACK_OF(X509_EXTENSION) * extensions) {
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}
using ExtensionsPtr = OpenSslPtr<STACK_OF(X509_EXTENSION), freeExtensions>;

const char* const kExtensionError = "Error creating X509_EXTENSION";

// Longest e-mail address a mail system takes (RFC 5321's path limit); a longer
// one counts as not matching, and the pattern (whose matcher recurses once
// per character) never runs on it.
constexpr std::size_t kMaxEmailLength = 254;

// Identifiers and attribute names longer than this resolve to nothing: the
// library reads the arcs of a dotted identifier in time that grows with the
// square of their length.
constexpr std::size_t kMaxObjectNameLength = 256;

// The default subject, in order.
const SubjectEntry kDefaultSubject[] = {
    {"C", "", "BR"},
    {"ST", "", "Sao Paulo"},
    {"O", "", QUORI_CSR_DEFAULT_ORGANIZATION},
    {"OU", "", "Produtos"},
    {"CN", "", QUORI_CSR_DEFAULT_COMMON_NAME},
};

[[noreturn]] void fail(const std::string& text) {
  ERR_clear_error();
  throw KeyPairGenerationException(text);
}

[[noreturn]] void failExtension(const char* kind) {
  fail(std::string(kExtensionError) + " - " + kind);
}

const std::regex& emailPattern() {
  // The e-mail pattern, 424 characters, in pieces.
  static const std::regex pattern(
      R"re((?:[a-z0-9!#$%&'*+/=?^_{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_{|}~-]+)*|")re"
      R"re((?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f])re"
      R"re(|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9])re"
      R"re((?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5])re"
      R"re(|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)re"
      R"re(|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f])re"
      R"re(|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))re",
      std::regex::ECMAScript);
  return pattern;
}

bool isEmailAddress(const std::string& text) {
  return text.size() <= kMaxEmailLength && std::regex_match(text, emailPattern());
}

// The library's object number of a name or dotted identifier; NID_undef for
// one it does not know.
int objectNid(const std::string& name) {
  if (name.size() > kMaxObjectNameLength || name.find('\0') != std::string::npos) return NID_undef;
  const int nid = OBJ_txt2nid(name.c_str());
  ERR_clear_error();
  return nid;
}

// The object of a dotted identifier (numerical form only, nothing registered).
Asn1ObjectPtr dottedObject(const std::string& identifier) {
  if (identifier.size() > kMaxObjectNameLength || identifier.find('\0') != std::string::npos)
    return nullptr;
  Asn1ObjectPtr object(OBJ_txt2obj(identifier.c_str(), 1));
  ERR_clear_error();
  return object;
}

// Adds a UTF-8 value under the attribute nid; false when the library refuses
// it (a country of three letters, text that is not UTF-8).
bool addNameEntry(X509_NAME* name, int nid, const std::string& value) {
  if (value.size() > INT_MAX) return false;
  const bool added =
      X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) == 1;
  ERR_clear_error();
  return added;
}

// The subject: the default entries for an empty list, else each entry under
// the attribute its field names (OU for a field the library does not know).
// Empty values are left out; a refused one fails.
X509NamePtr buildSubject(const std::vector<SubjectEntry>& entries) {
  X509NamePtr name(X509_NAME_new());
  if (!name) fail("Error creating X509_NAME");
  if (entries.empty()) {
    for (const SubjectEntry& entry : kDefaultSubject) {
      if (!addNameEntry(name.get(), OBJ_txt2nid(entry.field.c_str()), entry.content)) {
        fail("Error creating X509_NAME - " + entry.field);
      }
    }
    return name;
  }
  for (const SubjectEntry& entry : entries) {
    if (entry.content.empty()) continue;
    int nid = objectNid(entry.field);
    if (nid == NID_undef) nid = NID_organizationalUnitName;
    if (!addNameEntry(name.get(), nid, entry.content))
      fail("Error creating X509_NAME - " + entry.field);
  }
  return name;
}

// The GeneralName choice of a type text, read as the leading decimal number;
// text that is not a number gives 0, a number beyond int no valid choice.
int generalNameKind(const std::string& type) {
  const char* text = type.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

void setIa5Name(GENERAL_NAME* name, int kind, const std::string& content, const char* kindName) {
  for (const unsigned char c : content) {
    if (c > 0x7F) failExtension(kindName);
  }
  Asn1StringPtr value(ASN1_IA5STRING_new());
  if (!value || content.size() > INT_MAX ||
      ASN1_STRING_set(value.get(), content.data(), static_cast<int>(content.size())) != 1) {
    failExtension(kindName);
  }
  GENERAL_NAME_set0_value(name, kind, value.release());
}

void setDirectoryName(GENERAL_NAME* name, const std::vector<SubjectEntry>& entries) {
  X509NamePtr directory(X509_NAME_new());
  if (!directory) failExtension("directoryName");
  for (const SubjectEntry& entry : entries) {
    const int nid = objectNid(entry.field);
    if (nid == NID_undef || entry.content.empty()) continue;
    if (!addNameEntry(directory.get(), nid, entry.content)) failExtension("directoryName");
  }
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, directory.release());
}

// An IPv4 address, or an address and its mask written "address/mask". A part
// that is no dotted-decimal address fails with the address parser's error.
void setIpAddress(GENERAL_NAME* name, const std::string& content) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = content.find('/', start);
    parts.push_back(
        content.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos || parts.size() > 2) break;
    start = slash + 1;
  }
  if (parts.size() > 2) failExtension("iPAddress");
  unsigned char octets[8];
  std::size_t length = 0;
  for (const std::string& part : parts) {
    const auto bytes = boost::asio::ip::make_address_v4(part).to_bytes();
    for (const unsigned char b : bytes) octets[length++] = b;
  }
  Asn1StringPtr value(ASN1_OCTET_STRING_new());
  if (!value || ASN1_OCTET_STRING_set(value.get(), octets, static_cast<int>(length)) != 1) {
    failExtension("iPAddress");
  }
  GENERAL_NAME_set0_value(name, GEN_IPADD, value.release());
}

// "identifier=short name=long name": the identifier becomes the registered
// identifier; false (entry left out) for any other number of parts.
bool setRegisteredId(GENERAL_NAME* name, const std::string& oidContent) {
  std::size_t parts = 1;
  for (const char c : oidContent) parts += c == '=' ? 1 : 0;
  if (parts != 3) return false;
  Asn1ObjectPtr object = dottedObject(oidContent.substr(0, oidContent.find('=')));
  if (!object) fail(kExtensionError);
  GENERAL_NAME_set0_value(name, GEN_RID, object.release());
  return true;
}

// An otherName of that identifier holding content as a UTF8String; false
// (entry left out) without identifier.
bool setOtherName(GENERAL_NAME* name, const std::string& oidContent, const std::string& content) {
  if (oidContent.empty()) return false;
  Asn1ObjectPtr object = dottedObject(oidContent);
  if (!object) fail(kExtensionError);
  Asn1StringPtr text(ASN1_UTF8STRING_new());
  Asn1TypePtr value(ASN1_TYPE_new());
  if (!text || !value || content.size() > INT_MAX ||
      ASN1_STRING_set(text.get(), content.data(), static_cast<int>(content.size())) != 1) {
    failExtension("otherName");
  }
  ASN1_TYPE_set(value.get(), V_ASN1_UTF8STRING, text.release());
  if (GENERAL_NAME_set0_othername(name, object.get(), value.get()) != 1) failExtension("otherName");
  object.release();
  value.release();
  return true;
}

// The general name of one entry, or null when the entry is left out.
GeneralNamePtr buildGeneralName(const SubjectAltNameEntry& entry) {
  const int kind = generalNameKind(entry.type);
  if (kind == GEN_X400 || kind == GEN_EDIPARTY) return nullptr;
  // Empty names say nothing; e-mail addresses must look like one.
  if ((kind == GEN_EMAIL || kind == GEN_DNS || kind == GEN_URI) && entry.content.empty())
    return nullptr;
  if (kind == GEN_EMAIL && !isEmailAddress(entry.content)) return nullptr;
  if (kind < GEN_OTHERNAME || kind > GEN_RID) failExtension("default case");
  GeneralNamePtr name(GENERAL_NAME_new());
  if (!name) fail(kExtensionError);
  switch (kind) {
    case GEN_EMAIL:
      setIa5Name(name.get(), kind, entry.content, "rfc822Name");
      break;
    case GEN_DNS:
      setIa5Name(name.get(), kind, entry.content, "dNSName");
      break;
    case GEN_URI:
      setIa5Name(name.get(), kind, entry.content, "uniformResourceIdentifier");
      break;
    case GEN_DIRNAME:
      setDirectoryName(name.get(), entry.directoryNameList);
      break;
    case GEN_IPADD:
      setIpAddress(name.get(), entry.content);
      break;
    case GEN_RID:
      if (!setRegisteredId(name.get(), entry.OIDContent)) return nullptr;
      break;
    default:  // GEN_OTHERNAME
      if (!setOtherName(name.get(), entry.OIDContent, entry.content)) return nullptr;
      break;
  }
  return name;
}

// The subjectAltName extension of the entries, or null when no name was kept.
ExtensionPtr buildSubjectAltName(const std::vector<SubjectAltNameEntry>& entries) {
  GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
  if (!names) failExtension("Create GENERAL NAME");
  for (const SubjectAltNameEntry& entry : entries) {
    if (objectNid(entry.field) != NID_subject_alt_name) continue;
    GeneralNamePtr name = buildGeneralName(entry);
    if (!name) continue;
    if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0) fail(kExtensionError);
    name.release();
  }
  if (sk_GENERAL_NAME_num(names.get()) == 0) return nullptr;
  ExtensionPtr extension(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
  if (!extension) fail(kExtensionError);
  return extension;
}

// subjectAltName (when given) and the critical keyUsage, in this order.
ExtensionsPtr buildExtensions(const std::vector<SubjectAltNameEntry>& alternativeNames) {
  ExtensionsPtr extensions(sk_X509_EXTENSION_new_null());
  if (!extensions) fail(kExtensionError);
  const auto append = [&extensions](ExtensionPtr extension) {
    if (sk_X509_EXTENSION_push(extensions.get(), extension.get()) <= 0) fail(kExtensionError);
    extension.release();
  };
  if (!alternativeNames.empty()) {
    if (ExtensionPtr subjectAltName = buildSubjectAltName(alternativeNames))
      append(std::move(subjectAltName));
  }
  ExtensionPtr keyUsage(X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage,
                                            "critical,digitalSignature,keyEncipherment"));
  if (!keyUsage) fail(kExtensionError);
  append(std::move(keyUsage));
  return extensions;
}

// An unsigned request (version 1) of the public key with the name and the
// extensions.
X509ReqPtr unsignedRequest(const RsaPublicKeyParts& publicKey, X509_NAME* name,
                           STACK_OF(X509_EXTENSION) * extensions) {
  X509ReqPtr request(X509_REQ_new());
  if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
    fail("Error creating X509_REQ object");
  }
  {
    const EvpPkeyPtr key = makeRsaPublicKey(publicKey);
    if (X509_REQ_set_pubkey(request.get(), key.get()) != 1) fail("Error creating X509_REQ object");
  }
  if (X509_REQ_set_subject_name(request.get(), name) != 1) fail("Error creating X509_NAME");
  if (X509_REQ_add_extensions(request.get(), extensions) != 1) fail(kExtensionError);
  return request;
}

// Puts the signature value and its algorithm (sha256WithRSAEncryption) into the request.
void setSignature(X509_REQ* request, const Bytes& signature) {
  Asn1BitStringPtr bits(ASN1_BIT_STRING_new());
  if (!bits || signature.size() > INT_MAX ||
      ASN1_BIT_STRING_set(bits.get(), const_cast<unsigned char*>(signature.data()),
                          static_cast<int>(signature.size())) != 1) {
    fail("Error setting signature algorithm");
  }
  // Every bit of the last byte is used: without this flag the encoder would
  // drop trailing zero bits of the signature.
  bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
  bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  X509_REQ_set0_signature(request, bits.release());

  AlgorithmPtr algorithm(X509_ALGOR_new());
  if (!algorithm ||
      X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_UNDEF,
                      nullptr) != 1 ||
      X509_REQ_set1_signature_algo(request, algorithm.get()) != 1) {
    fail("Error setting signature algorithm");
  }
}

}  // namespace

bool isRequestKeyLength(unsigned long keyBits) {
  return keyBits == 1024 || keyBits == 2048 || keyBits == 3072 || keyBits == 4096;
}

unsigned parseRequestKeyLength(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  const std::size_t first = at;
  // Past any length taken the number stops growing: it stays refused.
  constexpr unsigned long kBeyond = 100000;
  unsigned long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
    value = std::min(kBeyond, value * 10 + static_cast<unsigned long>(text[at] - '0'));
  }
  if (at == first || !isRequestKeyLength(value)) throw std::invalid_argument(kInvalidKeyLength);
  return static_cast<unsigned>(value);
}

std::string csrToBase64(const CertificateRequest& request) {
  const int length = request ? i2d_X509_REQ(request.get(), nullptr) : 0;
  if (length <= 0) fail("Error convert X509_REQ in DER format");
  Bytes der(static_cast<std::size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509_REQ(request.get(), &cursor) != length) fail("Error convert X509_REQ in DER format");
  return toBase64(der);
}

CertificateRequest Repository::createDefaultCsr(const std::wstring& label, unsigned keyBits) {
  return createCsr(label, {}, {}, keyBits);
}

CertificateRequest Repository::createCsr(const std::wstring& label,
                                         const std::vector<SubjectEntry>& subject,
                                         const std::vector<SubjectAltNameEntry>& alternativeNames,
                                         unsigned keyBits) {
  if (!isRequestKeyLength(keyBits)) throw std::invalid_argument(kInvalidKeyLength);
  // Everything the caller wrote is checked before a key exists: a refused
  // entry must not leave a key pair behind on a token or in a key container.
  X509NamePtr name = buildSubject(subject);
  ExtensionsPtr extensions = buildExtensions(alternativeNames);

  const GeneratedKeyPair pair = generateKeyPair(label, keyBits);
  X509ReqPtr request = unsignedRequest(pair, name.get(), extensions.get());

  unsigned char* encoded = nullptr;
  const int length = i2d_re_X509_REQ_tbs(request.get(), &encoded);
  const OpenSslBytesPtr owner(encoded);
  if (length <= 0 || encoded == nullptr) fail("Error convert X509_REQ_INFO in DER format");
  const Bytes info(encoded, encoded + length);

  Bytes signature;
  try {
    signature = signData(info, pair.privateKey, "SHA256");
  } catch (const SignatureException& e) {
    throw KeyPairGenerationException(e.what());
  }
  setSignature(request.get(), signature);
  return CertificateRequest(request.release(), X509_REQ_free);
}

std::size_t csrBase64Length(const std::vector<SubjectEntry>& subject,
                            const std::vector<SubjectAltNameEntry>& alternativeNames,
                            unsigned keyBits) {
  if (!isRequestKeyLength(keyBits)) throw std::invalid_argument(kInvalidKeyLength);
  X509NamePtr name = buildSubject(subject);
  ExtensionsPtr extensions = buildExtensions(alternativeNames);
  // A modulus of keyBits bits has its top bit set, so any key of that size
  // encodes to as many bytes as this one; an RSA signature is as long as the
  // modulus.
  RsaPublicKeyParts standIn;
  standIn.modulus.assign(keyBits / 8, 0xFF);
  standIn.exponent = {0x01, 0x00, 0x01};
  X509ReqPtr request = unsignedRequest(standIn, name.get(), extensions.get());
  setSignature(request.get(), Bytes(keyBits / 8, 0xFF));
  const int length = i2d_X509_REQ(request.get(), nullptr);
  if (length <= 0) fail("Error convert X509_REQ in DER format");
  return (static_cast<std::size_t>(length) + 2) / 3 * 4;
}

}  // namespace quori::signer
