// A certificate chain as the Java KeyStore gives it: the entry's own
// certificate first, then towards the root.
#pragma once

#include "keystore/CkCert.h"

#include <memory>
#include <vector>

class CkCertChain {
 public:
  CkCertChain() = default;
  explicit CkCertChain(std::vector<std::vector<unsigned char>> certificates)
      : certificates_(std::move(certificates)) {}

  int get_NumCerts() const { return static_cast<int>(certificates_.size()); }
  // A new certificate object for position index; null when there is none
  // (an entry may carry no chain at all).
  std::unique_ptr<CkCert> GetCert(int index) const;

 private:
  std::vector<std::vector<unsigned char>> certificates_;
};
