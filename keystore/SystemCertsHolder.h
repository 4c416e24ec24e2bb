// The certificates a store's chain building may draw issuers from: those
// offered to it, plus the operating system's trusted roots (OpenSSL's default
// certificate file and folder, read-only).
#pragma once

#include "OpenSslPtr.h"
#include "keystore/OperationLog.h"

#include <vector>

class SystemCertsHolder {
 public:
  // Offers one certificate (DER) as a possible issuer; false when it does not parse.
  bool addSystemCert(const std::vector<unsigned char>& der);

 protected:
  // The chain of cert: cert itself, then each next certificate an issuer (by
  // name) whose public key verifies the previous certificate's signature,
  // until a self-signed certificate whose signature verifies with its own key
  // ends it. Issuers come from extra (the store's own certificates) and from
  // the holder. reachedRoot tells whether the chain ends at such a root.
  void buildChain(X509* cert, const std::vector<std::vector<unsigned char>>& extra,
                  std::vector<std::vector<unsigned char>>& chain, bool& reachedRoot) const;

 private:
  // The operating system's trusted certificates with the issuer name of cert.
  std::vector<quori::X509Ptr> systemIssuers(X509* cert) const;

  std::vector<quori::X509Ptr> certs_;
  mutable quori::X509StorePtr systemStore_;  // opened on first need
};
