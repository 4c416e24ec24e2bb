// Set-up of the crypto library and digests by name.
#pragma once

#include "OpenSslPtr.h"
#include "signer/Bytes.h"

#include <cstddef>
#include <string>

namespace quori::signer {

// Once per process, before the first use of signatures, envelopes or archives:
// error texts, every cipher and digest and the library's configuration. The
// "legacy" provider is loaded only where PKCS#12 archives are read or written
// (quori::OpenSslProviders). Safe to call any number of times.
void initializeCryptoLibrary();

// Once per process: the library's error texts (certificates and repositories).
void loadCryptoErrorStrings();

// Digest of the bytes with the digest the library knows by that name ("SHA256",
// "sha1"). The empty name selects no digest and gives an empty result. Failures
// throw SignatureException ("Invalid option for hash" for an unknown name).
Bytes computeDigest(const unsigned char* data, std::size_t length, const std::string& hashName);

// computeDigest over bytes that come in parts, with the same names and the
// same failures.
class IncrementalDigest {
 public:
  explicit IncrementalDigest(const std::string& hashName);
  void update(const unsigned char* data, std::size_t length);
  // The digest of everything updated; once.
  Bytes finish();

 private:
  EvpMdCtxPtr context_;
};

}  // namespace quori::signer
