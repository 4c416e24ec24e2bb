/*
 * Reads X.509 certificates with OpenSSL and turns their names, dates, extensions and ICP-Brasil
 * holder data into plain values. Each constructor ends in a CertificateImpl that copies of the
 * Certificate share. Methods that read fields use getX509ForReading, whose object may lack the
 * public key; toDer, toPem and getPublicKey use getX509, which runs the postponed full parse if
 * there is one. Extensions are decoded by decodeFirstExtension and passed to helpers in the
 * unnamed namespace, so getDetail can use one decoded subjectAltName for both e-mail and holder.
 * Serial numbers and fingerprints get their text form from hexPairs.
 */
#include "signer/Certificate.h"
#include "Hex.h"

#include "OpenSslPtr.h"
#include "signer/Base64Text.h"
#include "signer/BaseException.h"
#include "signer/CertificateExtractionException.h"
#include "signer/CryptoLibrary.h"
#include "signer/X509Extensions.h"

#include "ParsedCertificates.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <climits>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace quori::signer {

// A certificate made from DER is first parsed without its public key; the
// key is decoded when the library's object is first asked for.
class Certificate::CertificateImpl {
 public:
  // fields stays null here, which tells forReading that the object was parsed whole from the
  // start.
  explicit CertificateImpl(X509Ptr certificate) : x509(std::move(certificate)) {}
  CertificateImpl(X509Ptr withoutKey, std::string derBytes)
      : fields(std::move(withoutKey)), der(std::move(derBytes)) {}

  // Several threads may ask at once: call_once lets one of them parse while the others wait, and
  // x509 is not changed after that.
  X509* full() {
    std::call_once(parsed, [this] {
      if (x509) return;
      x509.reset(
          parseCertificateDer(reinterpret_cast<const unsigned char*>(der.data()), der.size()));
      // Falls back to the object without its decoded key. x509 and fields then both own it and
      // each gives back one reference, so the count is raised first; otherwise the object would be
      // released twice.
      if (!x509 && X509_up_ref(fields.get()) == 1) x509.reset(fields.get());  // out of memory
    });
    return x509.get();
  }

  // Without the key unless the subject names itself as issuer: then the
  // flags that depend on the key (self-signed) count.
  X509* forReading() {
    if (!fields || (X509_get_extension_flags(fields.get()) & EXFLAG_SI) != 0) return full();
    return fields.get();
  }

 private:
  // Guards the one late write to x509. fields and der are set in the constructor and then only
  // read, so they need no lock.
  std::once_flag parsed;
  X509Ptr x509;
  X509Ptr fields;
  // Input for the postponed parse in full; empty when the certificate came in already parsed.
  std::string der;
};

namespace {

const char* const kCommonName = "2.5.4.3";
const char* const kOrganization = "2.5.4.10";
const char* const kOrganizationalUnit = "2.5.4.11";
const char* const kEmailAddress = "1.2.840.113549.1.9.1";

// Takes over the caller's reference: the pointer must not be freed or adopted a second time.
std::shared_ptr<Certificate::CertificateImpl> adopt(X509* certificate) {
  return std::make_shared<Certificate::CertificateImpl>(X509Ptr(certificate));
}

// Parsed once per process and shared (certificates never change).
X509* fromDer(const unsigned char* der, std::size_t length) {
  return quori::parseCertificateDer(der, length);
}

X509* fromPem(const std::string& text) {
  // BIO_new_mem_buf takes the length as an int. A larger size could turn negative, which OpenSSL
  // takes as a request to measure the text up to its first nul byte.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  // A miss is normal here, because the constructor goes on to try other forms. The queued errors
  // are cleared so that a later OpenSSL call does not seem to have caused them.
  if (certificate == nullptr) ERR_clear_error();
  return certificate;
}

boost::posix_time::ptime readTime(const ASN1_TIME* time) {
  std::tm parts{};
  // Null is tested first because ASN1_TIME_to_tm fills in the current time for it, which would
  // pass for a real date.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
    ERR_clear_error();
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
  // OpenSSL accepts years that Boost's calendar does not, such as those before 1400, and Boost
  // reports them by throwing. Such a date counts as unreadable, so the other fields of the
  // certificate can still be read.
  try {
    return boost::posix_time::ptime_from_tm(parts);
  } catch (const std::exception&) {
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
}

// Copies by length and not up to a nul byte, so nul bytes inside the value survive; emailIn cuts
// them off itself.
std::string stringBytes(const ASN1_STRING* value) {
  if (value == nullptr) return std::string();
  const unsigned char* data = ASN1_STRING_get0_data(value);
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// Reads the fixed-width fields of one holder value.
class FieldCutter {
 public:
  explicit FieldCutter(std::string value) : value_(std::move(value)) {}

  // The next width bytes, or the empty text (position kept) when fewer remain.
  std::string cut(std::size_t width) {
    // position_ never passes the end, since cut moves it only after this test and rest sets it to
    // the size. The unsigned subtraction therefore cannot wrap.
    if (value_.size() - position_ < width) return std::string();
    std::string field = value_.substr(position_, width);
    position_ += width;
    return field;
  }

  std::string rest() {
    std::string field = value_.substr(position_);
    position_ = value_.size();
    return field;
  }

 private:
  std::string value_;
  std::size_t position_ = 0;
};

// The personal data that opens both the holder's value (2.16.76.1.3.1) and the
// company's responsible person's (2.16.76.1.3.4): birth date, CPF, NIS, RG and
// the RG's issuer, in fields of 8, 11, 11, 15 and 6 bytes.
void cutPersonalData(FieldCutter& field, std::string& birthDate, std::string& cpf, std::string& nis,
                     std::string& rg, std::string& rgIssuer) {
  // The order of the calls is the layout: the fields start at offsets 0, 8, 19, 30 and 45, and a
  // full value has 51 bytes.
  birthDate = field.cut(8);
  cpf = field.cut(11);
  nis = field.cut(11);
  rg = field.cut(15);
  rgIssuer = field.cut(6);
}

// The name's first common name, if it has one.
std::optional<std::string> firstCommonName(const DistinguishedName& name) {
  for (const auto& [type, value] : name.getEntries()) {
    // An empty common name still counts as found. Only nullopt means that there is none, which
    // getCommonName turns into its exception.
    if (type == kCommonName) return value;
  }
  return std::nullopt;
}

// The decoded subjectAltName extension; null when there is none.
GeneralNamesPtr subjectAltNamesOf(const X509* certificate) {
  // The NID decides which type is decoded, so the NID and the cast must be changed together.
  return GeneralNamesPtr(
      static_cast<GENERAL_NAMES*>(decodeFirstExtension(certificate, NID_subject_alt_name)));
}

// The first e-mail of the subjectAltName (may be null), else the subject's
// first emailAddress, else empty.
std::string emailIn(const GENERAL_NAMES* altNames, const DistinguishedName& subject) {
  for (int i = 0; altNames != nullptr && i < sk_GENERAL_NAME_num(altNames); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(altNames, i);
    // The first e-mail entry ends the search even when its address is empty; the subject is
    // consulted only if there is no such entry.
    if (name->type == GEN_EMAIL) {
      const std::string address = stringBytes(name->d.rfc822Name);
      // Without a nul byte find gives npos, and substr then keeps the whole address.
      return address.substr(0, address.find('\0'));
    }
  }
  for (const auto& [type, value] : subject.getEntries()) {
    if (type == kEmailAddress) return value;
  }
  return std::string();
}

// 1 to 4 from the first policy under 2.16.76.1.2.1 to 2.16.76.1.2.4 (A1 to
// A4), else 0.
int icpTypeOf(const std::vector<std::string>& policyOids) {
  // A1 to A4 signature certificates. The prefix must end at a component
  // boundary: 2.16.76.1.2.101.1 (S1) and 2.16.76.1.2.304.1 (T4) are none of them.
  static const std::pair<std::string, int> kPrefixes[] = {
      {"2.16.76.1.2.1", 1}, {"2.16.76.1.2.2", 2}, {"2.16.76.1.2.3", 3}, {"2.16.76.1.2.4", 4}};
  // The order of the policies decides, not that of the prefixes: 2.16.76.1.2.3.5 followed by
  // 2.16.76.1.2.1.7 gives 3.
  for (const auto& oid : policyOids) {
    for (const auto& [prefix, type] : kPrefixes) {
      // 2.16.76.1.2.101.1 begins with the first prefix, but the next character is "0" and not a
      // dot, so it does not match. An OID shorter than the prefix already fails the compare.
      if (oid.compare(0, prefix.size(), prefix) == 0 &&
          (oid.size() == prefix.size() || oid[prefix.size()] == '.')) {
        return type;
      }
    }
  }
  return 0;
}

// The ICP-Brasil holder data of the subjectAltName (may be null).
std::pair<int, std::shared_ptr<CertificateDetail::HolderDescription>> icpHolderIn(
    const GENERAL_NAMES* altNames) {
  using Person = CertificateDetail::PersonDescription;
  using Company = CertificateDetail::CompanyDescription;
  // kind and holder change only together, in the two lambdas below. kind records the real type
  // behind holder, and the static_casts rely on that.
  int kind = CertificateDetail::NO_HOLDER;
  std::shared_ptr<CertificateDetail::HolderDescription> holder;

  // Entries of the same kind fill one object: 2.16.76.1.3.1 and then 2.16.76.1.3.5 complete the
  // same Person. If a company was being filled, it is replaced by a new Person, so the kind met
  // last is the one returned.
  auto person = [&]() -> Person& {
    if (kind != CertificateDetail::PERSON_HOLDER) {
      holder = std::make_shared<Person>();
      kind = CertificateDetail::PERSON_HOLDER;
    }
    return static_cast<Person&>(*holder);
  };
  // The counterpart of person: it continues the current Company or replaces a Person with a new
  // one.
  auto company = [&]() -> Company& {
    if (kind != CertificateDetail::COMPANY_HOLDER) {
      holder = std::make_shared<Company>();
      kind = CertificateDetail::COMPANY_HOLDER;
    }
    return static_cast<Company&>(*holder);
  };

  for (int i = 0; altNames != nullptr && i < sk_GENERAL_NAME_num(altNames); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(altNames, i);
    if (name->type != GEN_OTHERNAME || name->d.otherName == nullptr) continue;
    const OTHERNAME* other = name->d.otherName;
    const ASN1_TYPE* value = other->value;
    if (value == nullptr) continue;
    std::string bytes;
    // A value of another string type is skipped before person or company can run, so it neither
    // creates nor replaces a holder.
    if (value->type == V_ASN1_OCTET_STRING) {
      bytes = stringBytes(value->value.octet_string);
    } else if (value->type == V_ASN1_PRINTABLESTRING) {
      bytes = stringBytes(value->value.printablestring);
    } else {
      continue;
    }
    const std::string oid = objectText(other->type_id, false);
    FieldCutter field(bytes);
    if (oid == "2.16.76.1.3.1") {
      Person& p = person();
      cutPersonalData(field, p.birthDate, p.cpf, p.nis, p.rg, p.rgIssuer);
    } else if (oid == "2.16.76.1.3.6") {
      person().cei = field.rest();
    } else if (oid == "2.16.76.1.3.5") {
      Person& p = person();
      // The fields start at offsets 0, 12, 15 and 19 and take 41 bytes in all; a shorter value
      // leaves voterCity empty.
      p.voterId = field.cut(12);
      p.voterZone = field.cut(3);
      p.voterSection = field.cut(4);
      p.voterCity = field.cut(22);
    } else if (oid == "2.16.76.1.3.4") {
      Company& c = company();
      cutPersonalData(field, c.responsibleBirthDate, c.responsibleCpf, c.responsibleNis,
                      c.responsibleRg, c.responsibleRgIssuer);
    } else if (oid == "2.16.76.1.3.2") {
      company().responsibleName = field.rest();
    } else if (oid == "2.16.76.1.3.3") {
      company().cnpj = field.rest();
    } else if (oid == "2.16.76.1.3.7") {
      company().cei = field.rest();
    }
  }
  return {kind, holder};
}

}  // namespace

Certificate::Certificate(const unsigned char* der, std::size_t length) {
  loadCryptoErrorStrings();
  std::size_t used = 0;
  X509Ptr certificate(quori::parseCertificateDerWithoutKey(der, length, &used));
  if (!certificate) throw CertificateExtractionException("not a DER certificate (d2i_X509)");
  // The bytes are copied because full parses them later, when the caller's buffer may be gone.
  impl_ = std::make_shared<CertificateImpl>(std::move(certificate),
                                            std::string(reinterpret_cast<const char*>(der), used));
}

Certificate::Certificate(const std::string& text) {
  loadCryptoErrorStrings();
  // PEM and DER must be tried before Base64: fromBase64 throws at the first foreign character,
  // such as the "-" of a PEM header, and that would end the search.
  X509* certificate = fromPem(text);
  if (certificate == nullptr) {
    certificate = fromDer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  if (certificate == nullptr) {
    const Bytes der = fromBase64(text);
    certificate = fromDer(der.data(), der.size());
  }
  // Reached with null only when the text did decode as Base64 but its bytes are no certificate;
  // text that does not decode has already left through the exception of fromBase64.
  if (certificate == nullptr) {
    throw std::invalid_argument("Base64 passado [" + text +
                                "] n\xEF\xBF\xBDo \xEF\xBF\xBD v\xEF\xBF\xBDlido");
  }
  impl_ = adopt(certificate);
}

Certificate::Certificate(const X509* certificate) {
  loadCryptoErrorStrings();
  // X509_dup makes a deep copy, so the caller may free its own object afterwards. A null argument
  // ends in the same exception as a failed copy.
  X509* copy = certificate != nullptr ? X509_dup(certificate) : nullptr;
  if (copy == nullptr) throw CertificateExtractionException("cannot copy certificate (X509_dup)");
  impl_ = adopt(copy);
}

X509* Certificate::getX509() const { return impl_->full(); }

X509* Certificate::getX509ForReading() const { return impl_->forReading(); }

DistinguishedName Certificate::getSubject() const {
  return DistinguishedName(X509_get_subject_name(getX509ForReading()));
}

DistinguishedName Certificate::getIssuer() const {
  return DistinguishedName(X509_get_issuer_name(getX509ForReading()));
}

Bytes Certificate::getSubjectDer() const { return getSubject().getDer(); }

std::string Certificate::getSerialNumber() const {
  return serialNumberToText(X509_get0_serialNumber(getX509ForReading()));
}

std::string Certificate::getFingerprint() const {
  static const EVP_MD* const sha1 = EVP_get_digestbyname("sha1");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (sha1 == nullptr || X509_digest(getX509ForReading(), sha1, digest, &length) != 1) {
    ERR_clear_error();
    return std::string();
  }
  // SHA-1 gives 20 bytes, so the text has 40 digits and 19 blanks, 59 characters in all.
  return hexPairs(digest, length);
}

Bytes Certificate::toDer() const {
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself and leaves der at its start.
  const int length = i2d_X509(getX509(), &der);
  if (length <= 0) return Bytes();
  // Frees OpenSSL's buffer on return, and also if building the result throws.
  OpenSslBytesPtr owner(der);
  return Bytes(der, der + length);
}

std::string Certificate::toPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), getX509()) != 1) {
    ERR_clear_error();
    return std::string();
  }
  char* data = nullptr;
  // data points into the buffer of bio, so the string has to be copied out before bio is released.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

bool Certificate::operator==(const Certificate& other) const {
  // Copies that share impl_ need no digest. The same certificate parsed twice has two impl_
  // objects and is matched by fingerprint.
  return impl_ == other.impl_ || getFingerprint() == other.getFingerprint();
}

RsaPublicKeyParts Certificate::getPublicKey() const {
  // The key still belongs to the certificate, so it is not freed here.
  const EVP_PKEY* key = X509_get0_pubkey(getX509());
  if (key == nullptr) {
    ERR_clear_error();
    throw BaseException("Error unpacking public key");
  }
  return getRsaPublicKeyParts(key);
}

std::string Certificate::getCommonName() const {
  if (auto name = firstCommonName(getSubject())) return std::move(*name);
  throw BaseException("Name Entry Not Found");
}

std::string Certificate::getEmail() const {
  // The decoded names are a temporary that lives until the end of this statement; emailIn returns
  // a copy, so nothing refers to them afterwards.
  return emailIn(subjectAltNamesOf(getX509ForReading()).get(), getSubject());
}

std::string Certificate::getDisplayName(const DistinguishedName& name) {
  std::string commonName;
  std::string unit;
  std::string organization;
  // Each match overwrites the one before, so the last wins, unlike in firstCommonName. An empty
  // last common name leads to the unit even if an earlier one had text.
  for (const auto& [type, value] : name.getEntries()) {
    if (type == kCommonName) {
      commonName = value;
    } else if (type == kOrganizationalUnit) {
      unit = value;
    } else if (type == kOrganization) {
      organization = value;
    }
  }
  if (!commonName.empty()) return commonName;
  if (!unit.empty()) return unit;
  return organization;
}

std::unique_ptr<CertificateDetail> Certificate::getDetail() const {
  auto detail = std::make_unique<CertificateDetail>();
  detail->serialNumber = getSerialNumber();
  detail->fingerprint = getFingerprint();
  // Each extension is decoded once for all the fields it gives.
  const std::vector<std::string> policies = getPolicyOids();
  detail->policyDescriptions = describePolicies(policies);
  detail->icpType = icpTypeOf(policies);
  const DistinguishedName subject = getSubject();
  // subjectName and commonName can differ: a subject with the common names A and then B gives B
  // here and A in commonName.
  detail->subjectName = getDisplayName(subject);
  detail->commonName = firstCommonName(subject);
  detail->issuerName = getDisplayName(getIssuer());
  detail->validity = getValidity();
  // Has to outlive both emailIn and icpHolderIn, which read from it. Both accept null, so a
  // certificate without the extension needs no special case.
  const GeneralNamesPtr altNames = subjectAltNamesOf(getX509ForReading());
  detail->email = emailIn(altNames.get(), subject);
  detail->keyUsage = getKeyUsageNames();
  std::tie(detail->holderKind, detail->holder) = icpHolderIn(altNames.get());
  return detail;
}

DateTimeInterval Certificate::getValidity() const {
  return DateTimeInterval(readTime(X509_get0_notBefore(getX509ForReading())),
                          readTime(X509_get0_notAfter(getX509ForReading())));
}

int Certificate::getIcpType() const { return icpTypeOf(getPolicyOids()); }

std::vector<std::string> Certificate::getKeyUsageNames() const {
  // The index is the bit number in the keyUsage extension, so the order must not change: bits 0
  // and 5 give "Digital Signature" and "Key Cert Sign".
  static const char* const kBitNames[] = {
      "Digital Signature", "Non-Repudiation",   "Key Encipherment",
      "Data Encipherment", "Key Agreement",     "Key Cert Sign",
      "Key CRL Sign",      "Key Encipher Only", "Key Decipher Only"};
  std::vector<std::string> names;
  Asn1BitStringPtr bits(
      static_cast<ASN1_BIT_STRING*>(decodeFirstExtension(getX509ForReading(), NID_key_usage)));
  // A bit beyond the end of a short bit string reads as 0, and a missing extension skips the loop.
  for (int bit = 0; bits && bit < static_cast<int>(std::size(kBitNames)); ++bit) {
    if (ASN1_BIT_STRING_get_bit(bits.get(), bit)) names.emplace_back(kBitNames[bit]);
  }
  ExtendedKeyUsagePtr purposes(static_cast<EXTENDED_KEY_USAGE*>(
      decodeFirstExtension(getX509ForReading(), NID_ext_key_usage)));
  // The extended purposes are appended to the same list, after the names from the usage bits.
  for (int i = 0; purposes && i < sk_ASN1_OBJECT_num(purposes.get()); ++i) {
    names.push_back(objectText(sk_ASN1_OBJECT_value(purposes.get(), i), true));
  }
  return names;
}

std::vector<std::string> Certificate::getPolicyOids() const {
  std::vector<std::string> oids;
  PoliciesPtr policies(static_cast<CERTIFICATEPOLICIES*>(
      decodeFirstExtension(getX509ForReading(), NID_certificate_policies)));
  // Keeps the certificate's order, which icpTypeOf depends on because it takes the first match.
  for (int i = 0; policies && i < sk_POLICYINFO_num(policies.get()); ++i) {
    oids.push_back(objectText(sk_POLICYINFO_value(policies.get(), i)->policyid, true));
  }
  return oids;
}

std::pair<int, std::shared_ptr<CertificateDetail::HolderDescription>> Certificate::parseIcpHolder()
    const {
  return icpHolderIn(subjectAltNamesOf(getX509ForReading()).get());
}

std::string hexPairs(const unsigned char* bytes, std::size_t length) {
  return quori::toHex(bytes, length, quori::HexCase::Lower, ' ');
}

std::string serialNumberToText(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return std::string();
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_INTEGER(serial, &der);
  if (length <= 0) {
    ERR_clear_error();
    return std::string();
  }
  // Needs der to stay at the start of the allocation; that is why a separate cursor is moved
  // below.
  OpenSslBytesPtr owner(der);
  // Skip the tag and the length octets: the text shows the content.
  const unsigned char* cursor = der;
  long contentLength = 0;
  int tag = 0;
  int objectClass = 0;
  // Moves cursor past the header and sets 0x80 in its result on an error. Serial number 225 is
  // encoded as 02 02 00 E1: cursor ends at the 00, contentLength is 2 and the text becomes "00
  // e1".
  if (ASN1_get_object(&cursor, &contentLength, &tag, &objectClass, length) & 0x80) {
    ERR_clear_error();
    return std::string();
  }
  return hexPairs(cursor, static_cast<std::size_t>(contentLength));
}

// Separators are removed first and then set anew, so that the pairs depend on the digits alone:
// "A9:4A" becomes "a94a" and then "a9 4a".
std::string normalizeFingerprint(const std::string& fingerprint) {
  std::string digits;
  for (char c : fingerprint) {
    if (c == ' ' || c == ':') continue;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 2 == 0) text += ' ';
    text += digits[i];
  }
  return text;
}

Bytes fingerprintToBytes(const std::string& fingerprint) {
  std::istringstream in(fingerprint);
  Bytes bytes;
  for (int i = 0; i < 20; ++i) {
    unsigned long number = 0;
    // The numbers must be separated by white space, as normalizeFingerprint writes them. With
    // colons the second read stops at the ":" and fails; 40 digits in one run overflow unsigned
    // long and fail at the first read.
    if (!(in >> std::hex >> number))
      throw std::invalid_argument("Fingerprint must hold 20 hexadecimal numbers");
    bytes.push_back(static_cast<unsigned char>(number & 0xFF));
  }
  return bytes;
}

}  // namespace quori::signer
