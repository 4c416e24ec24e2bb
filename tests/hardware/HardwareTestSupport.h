// Helpers of the token repository tests: bytes and files, the token-hashing
// switch, and what pkcs11-tool lists.
#pragma once

#include "signer/Bytes.h"

#include <string>
#include <vector>

namespace quori::test {

signer::Bytes toBytes(const std::string& text);
std::string toText(const signer::Bytes& bytes);
// Lower-case hexadecimal, no separators (pkcs11-tool's form of an ID).
std::string hexOf(const signer::Bytes& bytes);

// Sets the process-wide token-hashing switch and restores it when it goes.
class TokenHashingSwitch {
 public:
  explicit TokenHashingSwitch(bool on);
  ~TokenHashingSwitch();
  TokenHashingSwitch(const TokenHashingSwitch&) = delete;
  TokenHashingSwitch& operator=(const TokenHashingSwitch&) = delete;

 private:
  bool saved_;
};

// One object of `pkcs11-tool --list-objects`.
struct ListedObject {
  std::string kind;  // "Certificate Object", "Private Key Object", "Public Key Object"
  std::string label;
  std::string id;  // hexadecimal; empty when the object has none
};

// Parses the standard output of `pkcs11-tool --list-objects`.
std::vector<ListedObject> parseListedObjects(const std::string& output);

// SHA-1 fingerprint of a certificate file as openssl reads it, in the form
// Certificate::getFingerprint gives.
std::string opensslFingerprint(const std::string& certificateFile);

// "dd/mm/yyyy" of a certificate's notBefore ("startdate") or notAfter
// ("enddate") as openssl reads it.
std::string opensslDate(const std::string& certificateFile, const std::string& which);

}  // namespace quori::test
