/*
 * Ties a public CERT_CONTEXT to the shared entry and store behind it. create() registers the
 * object in a handle table under the address of its own context_, find() turns that address back
 * into a shared pointer, and release() drops the table's reference. A caller still holding the
 * result of find() keeps the object, and so the DER bytes, alive after release().
 */
#include "platform/CertContextObject.h"

#include "platform/HandleTable.h"

namespace platform {

CertContextObject::CertContextObject(std::shared_ptr<CertificateEntry> entry,
                                     std::shared_ptr<CertStoreObject> store)
    : entry_(std::move(entry)), store_(std::move(store)) {
  context_.dwCertEncodingType = X509_ASN_ENCODING;
  // The entry never changes its DER; the bytes live as long as this context.
  context_.pbCertEncoded = reinterpret_cast<BYTE*>(const_cast<char*>(entry_->der().data()));
  context_.cbCertEncoded = static_cast<DWORD>(entry_->der().size());
  context_.hCertStore = store_.get();
}

CertContextObject::~CertContextObject() {
  // A slot without a release function is skipped, so an empty cache costs nothing.
  if (cachedNcrypt_.release) cachedNcrypt_.release();
  if (cachedLegacy_.release) cachedLegacy_.release();
}

PCCERT_CONTEXT CertContextObject::create(std::shared_ptr<CertificateEntry> entry,
                                         std::shared_ptr<CertStoreObject> store) {
  auto object = std::make_shared<CertContextObject>(std::move(entry), std::move(store));
  // The address must be taken before object is moved into the table; it stays valid because the
  // object itself does not move.
  const CERT_CONTEXT* handle = &object->context_;
  HandleTable<CertContextObject>::instance().add(reinterpret_cast<std::uintptr_t>(handle),
                                                 std::move(object));
  return handle;
}

std::shared_ptr<CertContextObject> CertContextObject::find(PCCERT_CONTEXT context) {
  return HandleTable<CertContextObject>::instance().find(reinterpret_cast<std::uintptr_t>(context));
}

bool CertContextObject::release(PCCERT_CONTEXT context) {
  return HandleTable<CertContextObject>::instance().take(
             reinterpret_cast<std::uintptr_t>(context)) != nullptr;
}

ULONG_PTR CertContextObject::cachedKey(bool ncrypt, DWORD* keySpec) const {
  const CachedKey& cached = ncrypt ? cachedNcrypt_ : cachedLegacy_;
  if (keySpec) *keySpec = cached.keySpec;
  return cached.handle;
}

void CertContextObject::cacheKey(bool ncrypt, ULONG_PTR handle, DWORD keySpec,
                                 std::function<void()> release) {
  CachedKey& cached = ncrypt ? cachedNcrypt_ : cachedLegacy_;
  // Replacing a cached key releases the old handle first, or it would leak.
  if (cached.release) cached.release();
  cached = CachedKey{handle, keySpec, std::move(release)};
}

}  // namespace platform
