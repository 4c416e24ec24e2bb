// The certificate parser with everything a listing shows of a certificate,
// the ICP-Brasil holder data of its subjectAltName among it: from DER bytes
// and from a text (PEM, DER in text, Base64).
#include "FuzzInput.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"

#include <exception>

using quori::signer::Certificate;

namespace {

void describe(const Certificate& certificate) {
  (void)certificate.getSubject();
  (void)certificate.getIssuer();
  (void)Certificate::getDisplayName(certificate.getSubject());
  (void)certificate.getSerialNumber();
  (void)certificate.getFingerprint();
  (void)certificate.getEmail();
  (void)certificate.getIcpType();
  (void)certificate.getKeyUsageNames();
  (void)certificate.getPolicyOids();
  (void)certificate.parseIcpHolder();
  (void)certificate.getValidity();
  (void)certificate.toPem();
  try {
    (void)certificate.getCommonName();
  } catch (const std::exception&) {
  }
  try {
    (void)certificate.getPublicKey();
  } catch (const std::exception&) {
  }
  try {
    (void)certificate.getDetail();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    describe(Certificate(data, size));
  } catch (const std::exception&) {
  }
  try {
    describe(Certificate(quori::fuzz::text(data, size)));
  } catch (const std::exception&) {
  }
  return 0;
}
