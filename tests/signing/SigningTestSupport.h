// Helpers of the sign and listCertificates tests: requests and answers as
// JSON, Commands run in process over a repository of the tests' own, the
// host run through its executable, and openssl as the judge of signatures.
#pragma once

#include "support/TestSupport.h"

#include <json/value.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace QuorivaneLibrary {
class Command;
}

namespace quori::test {

Json::Value parseJson(const std::string& text);
// The compact text of a value (no line feed).
std::string compactJson(const Json::Value& value);
std::string toBase64(const std::string& bytes);
std::string fromBase64(const std::string& text);  // fails the test on bad input

// Requests and answers of sign and listCertificates.
// The members of a CMS attached signature of Base64 items with SHA256, made
// with a certificate of the stores ("CAPI").
extern const std::map<std::string, std::string> kCmsAttached;
// fields with key set to value.
std::map<std::string, std::string> with(std::map<std::string, std::string> fields,
                                        const std::string& key, const std::string& value);
struct SignItem {
  Json::Value id;
  std::string value;
};
// A sign request from its top-level texts, its criteria (left out when null)
// and its content items.
Json::Value signRequest(const std::map<std::string, std::string>& fields,
                        const Json::Value& criteria, const std::vector<SignItem>& items);
// The criteria naming a certificate file by its fingerprint.
Json::Value byFingerprint(const std::string& pem);
std::string fingerprintOf(const std::string& pem);
// {"error": {"id": code as text, "message": message}}.
Json::Value errorAnswer(int code, const std::string& message);
// A listCertificates request; "provider" only when not empty.
Json::Value listRequest(const std::string& kind, const std::string& provider = "");

// Runs the Command in process with the request and returns its answer text.
std::string answerInProcess(QuorivaneLibrary::Command& command, const Json::Value& request);

// Runs the built host with one framed request and returns the answer text
// (unframed); fails the test unless the host exits with 0.
std::string answerThroughHost(const Json::Value& request,
                              const std::map<std::string, std::string>& env = {});

// The content a signature covers, checked by openssl. Each returns openssl's
// output on failure (for the test message) and "" on success.
enum class SignatureForm { CmsAttached, CmsDetached, RsaDigest, RsaRaw };
std::string verifyWithOpenssl(SignatureForm form, const std::string& signature,
                              const std::string& content, const std::string& certificatePem,
                              const std::string& hash = "");

// The listing oracle (listing_oracle.py): the objects openssl describes for
// the certificates, with "Chain" built over the test PKI unless withChain is false.
Json::Value expectedListing(const std::vector<std::string>& certificatePems, bool withChain = true);

// An end-entity certificate issued for this test process by a CA of the test
// PKI, with the fixture key, the given serial number (decimal) and subject;
// extensions as openssl x509 -extfile lines ("" none). Made once per name.
std::string issuedCertificate(const std::string& name, const std::string& issuer,
                              const std::string& serial,
                              const std::string& extensions = "keyUsage=critical,digitalSignature");

}  // namespace quori::test

namespace Json {
// JSON values in test failures, as indented text.
void PrintTo(const Value& value, std::ostream* out);
}  // namespace Json
