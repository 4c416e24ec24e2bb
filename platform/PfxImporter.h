// Reads a PKCS#12 archive with OpenSSL (the "legacy" provider loaded, so RC2
// and 3DES archives open), places each private key in a new key container and
// returns the archive's certificates, each linked to the key of its public key
// and named by its friendly name. A failed import leaves none of the
// containers it made.
#pragma once

#include "platform/CertificateEntry.h"
#include "platform/WinCryptTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class PfxImporter {
 public:
  struct Result {
    DWORD error = 0;  // ERROR_SUCCESS, or the failure's code
    std::vector<std::shared_ptr<CertificateEntry>> certificates;
  };

  // password is UTF-8; empty means the empty (or absent) password. New
  // containers belong to the user, or to the machine when machine is set.
  static Result import(const std::string& pfx, const std::string& password, bool exportable,
                       bool machine);
};

}  // namespace platform
