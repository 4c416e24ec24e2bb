// Owners of store handles, certificate contexts and chains: each is closed or
// freed when its owner goes (failures then ignored).
#pragma once

#include "platform/CertStore.h"

#include <memory>

namespace platform {

struct CertStoreClose {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using CertStoreOwner = std::unique_ptr<void, CertStoreClose>;

struct CertContextFree {
  void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using CertContextOwner = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;

struct CertChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using CertChainOwner = std::unique_ptr<const CERT_CHAIN_CONTEXT, CertChainFree>;

}  // namespace platform
