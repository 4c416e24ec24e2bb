// PKCS#10 certificate requests: the entries a caller gives for the subject and
// the subject alternative names, the request object, its Base64 form, and the
// key lengths a request may ask for.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quori::signer {

// One attribute of a name. field: a short or long attribute name ("CN",
// "commonName") or a dotted identifier; type: carried from the request, not
// read; content: the value, UTF-8.
struct SubjectEntry {
  std::string field;
  std::string type;
  std::string content;
};

// One subject alternative name. field: the extension's name (entries that do
// not name subjectAltName are ignored); type: the GeneralName choice as a
// decimal number in text (0 otherName, 1 rfc822Name, 2 dNSName,
// 4 directoryName, 6 uniformResourceIdentifier, 7 iPAddress, 8 registeredID;
// 3 and 5 are ignored); OIDContent: the identifier of an otherName, or
// "identifier=short name=long name" of a registeredID; content: the value;
// directoryNameList: the attributes of a directoryName.
struct SubjectAltNameEntry {
  std::string field;
  std::string type;
  std::string OIDContent;
  std::string content;
  std::vector<SubjectEntry> directoryNameList;
};

// A signed request; the last holder frees it.
using CertificateRequest = std::shared_ptr<X509_REQ>;

// Base64 of the request's DER, without line breaks. An empty or unencodable
// request throws KeyPairGenerationException.
std::string csrToBase64(const CertificateRequest& request);

// The length of csrToBase64 of the request Repository::createCsr makes of
// these entries for a new key of keyBits bits (public exponent 65537, as every
// repository makes them), known before any key exists. Entries and key
// lengths createCsr refuses throw as there.
std::size_t csrBase64Length(const std::vector<SubjectEntry>& subject,
                            const std::vector<SubjectAltNameEntry>& alternativeNames,
                            unsigned keyBits);

// The answer of every request action to a key length it does not make.
extern const char* const kInvalidKeyLength;  // "Invalid Key Length"

// Whether a request may ask for a key of that many bits: 1024, 2048, 3072 or
// 4096 (larger keys take minutes to make and are not asked for by any issuer).
bool isRequestKeyLength(unsigned long keyBits);

// The "keyLength" text of a request action: leading blanks skipped, decimal
// digits, whatever follows them ignored ("2048x" is 2048). Text without
// digits, or a length isRequestKeyLength refuses, throws
// std::invalid_argument(kInvalidKeyLength).
unsigned parseRequestKeyLength(const std::string& text);

}  // namespace quori::signer
