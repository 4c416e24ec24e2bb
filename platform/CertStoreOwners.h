// Owners of store handles and certificate contexts: the store is closed and
// the context freed when the owner goes (their failures then ignored).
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

}  // namespace platform
