// The object behind a PCCERT_CHAIN_CONTEXT: the chain context with its one
// simple chain and elements, each element holding a certificate context of
// its own, all released together by CertFreeCertificateChain.
#pragma once

#include "platform/CertStore.h"
#include "platform/ChainBuilder.h"

#include <vector>

namespace platform {

class ChainContextObject {
 public:
  explicit ChainContextObject(const ChainBuilder::Chain& chain);
  ~ChainContextObject();
  ChainContextObject(const ChainContextObject&) = delete;
  ChainContextObject& operator=(const ChainContextObject&) = delete;

  PCCERT_CHAIN_CONTEXT context() const { return &chainContext_; }

 private:
  CERT_CHAIN_CONTEXT chainContext_{};
  CERT_SIMPLE_CHAIN simpleChain_{};
  PCERT_SIMPLE_CHAIN simpleChains_[1] = {nullptr};
  std::vector<CERT_CHAIN_ELEMENT> elements_;
  std::vector<PCERT_CHAIN_ELEMENT> elementPointers_;
};

}  // namespace platform
