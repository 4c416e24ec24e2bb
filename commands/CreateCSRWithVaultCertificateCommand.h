#pragma once

#include "host/Command.h"

#include <string>

namespace QuorivaneLibrary {

// "createCsrWithVaultCertificate": as "createCsr" with "SOFTWARE"; the answer
// also holds the new private key in a CMS envelope for the escrow certificate
// "vaultCertificateBase64" (content cipher "cipherAlgorithm", by default
// aes-128-cbc): {"csr", "encryptDocument"}, both Base64.
class CreateCSRWithVaultCertificateCommand : public Command {
 public:
  std::string execute(Message* request) override;
};

}  // namespace QuorivaneLibrary
