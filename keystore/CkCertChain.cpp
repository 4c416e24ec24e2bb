/*
 * Parses the stored DER anew on each call, so the caller owns an independent certificate without a
 * key; unreadable DER also gives null.
 */
#include "keystore/CkCertChain.h"

std::unique_ptr<CkCert> CkCertChain::GetCert(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= certificates_.size()) return nullptr;
  auto cert = std::make_unique<CkCert>();
  if (!cert->LoadFromDer(certificates_[static_cast<size_t>(index)])) return nullptr;
  return cert;
}
