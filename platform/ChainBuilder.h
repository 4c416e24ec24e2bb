// Chain building with OpenSSL over the user's stores: trust anchors are the
// certificates of "ROOT" and the system's trusted roots (OpenSSL's
// certificate folder, $SSL_CERT_DIR when set; read only), issuers come from
// "CA", "MY" and the caller's extra certificates. Nothing is fetched from the
// network and revocation is not checked. Each certificate's failures are
// reported as CERT_TRUST_* bits.
#pragma once

#include "platform/CertificateEntry.h"
#include "platform/WinCryptTypes.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ChainBuilder {
 public:
  struct Element {
    std::shared_ptr<CertificateEntry> certificate;
    DWORD errorStatus = 0;
  };
  struct Chain {
    DWORD errorStatus = 0;          // every element's bits together
    std::vector<Element> elements;  // the certificate first, then its issuers
  };

  // The chain of leaf at time `at`; nothing when OpenSSL cannot run the
  // verification at all. Store files that cannot be read throw std::system_error.
  // When extra holds a view of "CA" or "MY" (extraStore names it), that store
  // is not read again.
  static std::optional<Chain> build(const std::shared_ptr<CertificateEntry>& leaf,
                                    const std::vector<std::shared_ptr<CertificateEntry>>& extra,
                                    std::time_t at, const std::string& extraStore = std::string());

  // The time chains are built at when the caller names none.
  static std::time_t now();
  static void setClock(std::optional<std::time_t> fixedNow);

  // The CERT_TRUST_* bit for an OpenSSL verification error.
  static DWORD trustErrorFor(int verifyError);
};

}  // namespace platform
