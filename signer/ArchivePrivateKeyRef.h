#pragma once

#include "signer/Repository.h"

#include <openssl/evp.h>

#include <memory>

namespace quori::signer {

// The key handle of an ArchiveRepository: the crypto library's key itself,
// shared with the archive that holds it. Any archive can use it, so a
// temporary archive may sign with a key that another one handed out.
class ArchivePrivateKeyRef : public KeyObject {
 public:
  explicit ArchivePrivateKeyRef(std::shared_ptr<EVP_PKEY> key);
  ~ArchivePrivateKeyRef() override;

  const std::shared_ptr<EVP_PKEY>& key() const { return key_; }

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace quori::signer
