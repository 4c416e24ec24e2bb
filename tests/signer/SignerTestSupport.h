// Helpers of the certificate-model tests: the test PKI's certificates and
// keys, openssl as an oracle (support/ShellOracle.h), and small certificates
// built for one case.
#pragma once

#include "OpenSslPtr.h"
#include "signer/Certificate.h"

#include "support/ShellOracle.h"

#include <string>
#include <vector>

namespace quori::test {

// A certificate of the test PKI, read from its PEM file.
signer::Certificate pkiCertificate(const std::string& name);
// A private key of the test PKI (unencrypted PKCS#8).
quori::EvpPkeyPtr pkiKey(const std::string& name);

// One line of "openssl asn1parse": offset, depth, header and content length,
// kind ("prim"/"cons"), type and the value text after the colon.
struct Asn1Line {
  long offset = 0;
  int depth = 0;
  int headerLength = 0;
  long length = 0;
  std::string type;
  std::string value;
};
std::vector<Asn1Line> asn1Parse(const std::string& arguments);

// A certificate built for one test case, signed with the PKI's fixture key.
struct OtherNameSpec {
  std::string oid;
  int asn1Type;  // V_ASN1_OCTET_STRING, V_ASN1_PRINTABLESTRING, V_ASN1_UTF8STRING ...
  std::string value;
};
struct CertificateSpec {
  std::vector<std::pair<std::string, std::string>> subject{{"CN", "Caso de Teste"}};
  std::vector<std::string> emails;        // rfc822Name entries of the subjectAltName
  std::vector<OtherNameSpec> otherNames;  // otherName entries of the subjectAltName
  bool withSubjectAltName = false;        // an extension even when both lists are empty
  std::string policies;                   // certificatePolicies value ("" none)
  std::string keyUsage;                   // keyUsage value ("" none)
  std::string extendedKeyUsage;           // extendedKeyUsage value ("" none)
  std::string basicConstraints;           // basicConstraints value ("" none)
};
signer::Certificate buildCertificate(const CertificateSpec& spec);

}  // namespace quori::test
