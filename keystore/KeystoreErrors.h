// Failures of the keystore's storage: the profile, a folder, a secret piece,
// the keystore file, the lock. They belong to the backends' BaseException
// family and carry their whole message as given ("Impossivel obter home",
// "Could not decrypt content", ...). A missing pending key pair is the
// family's KeyPairFileNotFoundException.
#pragma once

#include "signer/BaseException.h"
#include "signer/KeyPairFileNotFoundException.h"

#include <string>

namespace quori::signer::ext {

class KeystoreError : public quori::signer::BaseException {
 public:
  explicit KeystoreError(const std::string& message) : BaseException(message) {}
};

// A folder or file of the keystore's whose flush failed: it is in place, but
// not known to be on disk.
class KeystoreFlushError : public KeystoreError {
 public:
  using KeystoreError::KeystoreError;
};

}  // namespace quori::signer::ext
