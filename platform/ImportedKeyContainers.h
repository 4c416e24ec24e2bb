// The key containers a PKCS#12 import made (PFXImportCertStore), kept only
// where a certificate of the personal store ("MY") refers to them. An import
// into the stores ends with removeUnreferenced whether its certificates went
// into MY or not: one that failed on the way (a failed flush, a full disk),
// or found its certificate in MY already, would otherwise leave a copy of the
// private key that nothing uses, and each retry another.
#pragma once

#include "platform/CertStore.h"
#include "platform/KeyContainer.h"

#include <vector>

namespace platform {

class ImportedKeyContainers {
 public:
  // Notes the containers the certificates of imported (a store
  // PFXImportCertStore returned) are linked to; call it before anything
  // links them elsewhere.
  explicit ImportedKeyContainers(HCERTSTORE imported);

  // Removes each noted container that no certificate of MY refers to, with
  // MY read as it is now, under its lock (so no add of another host lands
  // in between); the others stay. TRUE, or FALSE with the thread's last
  // error set (containers not yet removed then stay).
  BOOL removeUnreferenced() const;

 private:
  std::vector<KeyContainer> containers_;
};

}  // namespace platform
