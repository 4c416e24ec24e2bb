/*
 * Supplies the certificates and keys the signer tests work on. Fixtures are read from the test
 * PKI's PEM files by name, while buildCertificate makes a small self-issued certificate in memory
 * from a CertificateSpec, adding only the extensions that were asked for. asn1Parse runs openssl's
 * parser and turns its printed lines into records to compare with.
 */
#include "SignerTestSupport.h"

#include "support/TestPki.h"
#include "support/TestSupport.h"

#include <openssl/conf.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace quori::test {

using quori::EvpPkeyPtr;
using quori::X509Ptr;
using signer::Certificate;

Certificate pkiCertificate(const std::string& name) {
  return Certificate(readFile(pki::pem(name)));
}

quori::EvpPkeyPtr pkiKey(const std::string& name) {
  const std::string text = readFile(pki::keyPem(name));
  // The BIO reads straight from the string's memory without copying, so the string must outlive
  // it; declaring it first ensures that.
  quori::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  quori::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("cannot read key " + name);
  return key;
}

std::vector<Asn1Line> asn1Parse(const std::string& arguments) {
  // A line such as "4:d=1  hl=2 l=   1 prim: INTEGER   :2A" gives offset 4, depth 1, header 2,
  // length 1, type INTEGER and value 2A. The type ends at the first colon, so a value may contain
  // more colons; without one the value stays empty.
  static const std::regex line(
      R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(?:prim|cons):\s*(.*?)\s*(?::(.*))?$)");
  std::vector<Asn1Line> lines;
  std::istringstream in(oracle("openssl asn1parse " + arguments));
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    Asn1Line item;
    item.offset = std::stol(m[1]);
    item.depth = std::stoi(m[2]);
    item.headerLength = std::stoi(m[3]);
    item.length = std::stol(m[4]);
    item.type = m[5];
    item.value = m[6];
    lines.push_back(item);
  }
  return lines;
}

namespace {

// Builds an extension from openssl's configuration syntax; an empty value means the certificate
// does not get it.
void addExtension(X509* certificate, int nid, const std::string& value) {
  if (value.empty()) return;
  // Some extensions (certificatePolicies) want a configuration, even an empty one.
  std::unique_ptr<CONF, void (*)(CONF*)> configuration(NCONF_new(nullptr), NCONF_free);
  X509V3_CTX context;
  // The certificate serves as its own issuer and subject, in keeping with buildCertificate making
  // it self-issued.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509V3_set_nconf(&context, configuration.get());
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("bad extension value " + value);
  // The certificate stores a copy, so the extension is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// With withSubjectAltName set and both lists empty, the extension is still added, with no names in
// it.
void addSubjectAltName(X509* certificate, const CertificateSpec& spec) {
  if (!spec.withSubjectAltName && spec.emails.empty() && spec.otherNames.empty()) return;
  quori::GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
  for (const auto& email : spec.emails) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    ASN1_STRING_set(text, email.data(), static_cast<int>(email.size()));
    // The set0 call takes ownership of the string and the push that of the name, so neither is
    // freed here; the list frees them all.
    GENERAL_NAME_set0_value(name, GEN_EMAIL, text);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  for (const auto& other : spec.otherNames) {
    ASN1_STRING* string = ASN1_STRING_type_new(other.asn1Type);
    ASN1_STRING_set(string, other.value.data(), static_cast<int>(other.value.size()));
    ASN1_TYPE* value = ASN1_TYPE_new();
    ASN1_TYPE_set(value, other.asn1Type, string);
    GENERAL_NAME* name = GENERAL_NAME_new();
    // The flag 1 accepts only dotted numeric identifiers, not OpenSSL's short or long names.
    GENERAL_NAME_set0_othername(name, OBJ_txt2obj(other.oid.c_str(), 1), value);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  // The names are encoded into the certificate, and the list remains owned by its smart pointer.
  X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT);
}

}  // namespace

Certificate buildCertificate(const CertificateSpec& spec) {
  // Read once and shared by all certificates built in this process.
  static const quori::EvpPkeyPtr key = pkiKey("fixture");
  quori::X509Ptr certificate(X509_new());
  X509* x = certificate.get();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x2A);
  X509_NAME* name = X509_get_subject_name(x);
  for (const auto& [field, value] : spec.subject) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  // The name is copied, so the subject must be complete by now for both names to be equal.
  X509_set_issuer_name(x, name);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  // Valid from now for 86400 seconds, one day.
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key.get());
  addExtension(x, NID_basic_constraints, spec.basicConstraints);
  addExtension(x, NID_key_usage, spec.keyUsage);
  addExtension(x, NID_ext_key_usage, spec.extendedKeyUsage);
  addExtension(x, NID_certificate_policies, spec.policies);
  addSubjectAltName(x, spec);
  // Must stay last: the signature covers the names, dates, key and extensions set above.
  if (X509_sign(x, key.get(), EVP_sha256()) <= 0)
    throw std::runtime_error("cannot sign test certificate");
  return Certificate(x);
}

}  // namespace quori::test
