/*
 * Keeps a shared reference to a key, which can therefore outlive its archive.
 */
#include "signer/ArchivePrivateKeyRef.h"

#include <utility>

namespace quori::signer {

ArchivePrivateKeyRef::ArchivePrivateKeyRef(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}

ArchivePrivateKeyRef::~ArchivePrivateKeyRef() = default;

}  // namespace quori::signer
