// Failures of the keystore's storage. Both carry their whole message as given.
#pragma once

#include <stdexcept>
#include <string>

namespace quori::signer::ext {

// A storage failure: the profile, a folder, a secret piece, the keystore file.
class KeystoreError : public std::runtime_error {
 public:
  explicit KeystoreError(const std::string& message) : std::runtime_error(message) {}
};

// No pending key-pair file for a key: "Key Pair file not found: " + the
// system's text for the error.
class PendingKeyPairMissing : public KeystoreError {
 public:
  explicit PendingKeyPairMissing(const std::string& text)
      : KeystoreError("Key Pair file not found: " + text) {}
};

}  // namespace quori::signer::ext
