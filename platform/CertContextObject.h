// The object behind a PCCERT_CONTEXT: the public CERT_CONTEXT, the shared
// certificate entry and the store it came from (kept alive by the context).
// Every enumeration or look-up hands out a context of its own, freed once. A
// private-key handle cached for the context (CRYPT_ACQUIRE_CACHE_FLAG) is
// released with it.
#pragma once

#include "platform/CertStore.h"
#include "platform/CertStoreObject.h"
#include "platform/CertificateEntry.h"

#include <functional>
#include <memory>

namespace platform {

class CertContextObject {
 public:
  CertContextObject(std::shared_ptr<CertificateEntry> entry,
                    std::shared_ptr<CertStoreObject> store);
  ~CertContextObject();
  CertContextObject(const CertContextObject&) = delete;
  CertContextObject& operator=(const CertContextObject&) = delete;

  // Registers a new context and returns its handle.
  static PCCERT_CONTEXT create(std::shared_ptr<CertificateEntry> entry,
                               std::shared_ptr<CertStoreObject> store);
  // The live context behind a handle, or null.
  static std::shared_ptr<CertContextObject> find(PCCERT_CONTEXT context);
  // Frees the context; false for an unknown handle.
  static bool release(PCCERT_CONTEXT context);

  const CERT_CONTEXT& context() const { return context_; }
  const std::shared_ptr<CertificateEntry>& entry() const { return entry_; }
  const std::shared_ptr<CertStoreObject>& store() const { return store_; }

  // The cached key handle with its key spec (0 handle when none), and how to
  // release it.
  ULONG_PTR cachedKey(bool ncrypt, DWORD* keySpec) const;
  void cacheKey(bool ncrypt, ULONG_PTR handle, DWORD keySpec, std::function<void()> release);

 private:
  CERT_CONTEXT context_{};
  std::shared_ptr<CertificateEntry> entry_;
  std::shared_ptr<CertStoreObject> store_;
  struct CachedKey {
    ULONG_PTR handle = 0;
    DWORD keySpec = 0;
    std::function<void()> release;
  };
  CachedKey cachedNcrypt_;
  CachedKey cachedLegacy_;
};

}  // namespace platform
